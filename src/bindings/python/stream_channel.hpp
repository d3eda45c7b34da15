// Channels between a Python thread and a write-stream actor, and the
// waiting policy every wait on them follows.
//
// A channel is a queue shared by its senders and receivers. A send fails
// (and keeps the value) once every receiver is gone; a receive reports the
// disconnection once every sender is gone and the queue is empty. A
// channel over which nothing is ever sent signals only by the drop of its
// last sender (the actor's "done" channel).
//
// Waiting policy (wait_for_message): up to 64 polls with a spin hint, then
// polls with a thread yield between them until 20 microseconds have passed
// (the partner usually answers within microseconds), then, unless only a
// spin was asked for, a blocking wait, without a time limit or until a
// deadline. Nothing here touches Python.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zelk::bindings::python {

enum class RecvStatus : std::uint8_t { Message, Empty, Disconnected };

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  std::size_t senders = 0;
  std::size_t receivers = 0;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      drop();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() { drop(); }

  // Queues `value` (moved from only on success); false when no receiver is
  // left.
  bool send(T& value) {
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receivers == 0) return false;
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return true;
  }
  bool send(T&& value) { return send(value); }

 private:
  void drop() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
  }
  Receiver(Receiver&& other) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver& operator=(Receiver&&) = delete;
  // The last receiver drops the messages still queued, one at a time
  // outside the lock (a message may hold much); nothing is allocated.
  ~Receiver() {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    if (--state_->receivers != 0) return;
    while (!state_->queue.empty()) {
      std::optional<T> dropped(std::move(state_->queue.front()));
      state_->queue.pop_front();
      lock.unlock();
      dropped.reset();
      lock.lock();
    }
  }

  RecvStatus try_recv(T& out) {
    std::lock_guard lock(state_->mutex);
    return take_locked(out);
  }

  // Blocks until a message, the disconnection, or `deadline` (Empty).
  RecvStatus recv_blocking(T& out, std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->queue.empty() || state_->senders == 0; };
    if (deadline) {
      if (!state_->ready.wait_until(lock, *deadline, ready)) return RecvStatus::Empty;
    } else {
      state_->ready.wait(lock, ready);
    }
    return take_locked(out);
  }

 private:
  RecvStatus take_locked(T& out) {
    if (!state_->queue.empty()) {
      out = std::move(state_->queue.front());
      state_->queue.pop_front();
      return RecvStatus::Message;
    }
    return state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Empty;
  }
  std::shared_ptr<ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

enum class WaitMode : std::uint8_t { SpinOnly, Block };

// The waiting policy. SpinOnly answers Empty when nothing came during the
// spin; Block waits on, until `deadline` when one is given (then Empty).
template <class T>
RecvStatus wait_for_message(Receiver<T>& receiver, T& out, WaitMode mode,
                            std::optional<std::chrono::steady_clock::time_point> deadline =
                                std::nullopt) {
  for (int i = 0; i < 64; ++i) {
    const RecvStatus status = receiver.try_recv(out);
    if (status != RecvStatus::Empty) return status;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  const auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::microseconds(20)) {
    const RecvStatus status = receiver.try_recv(out);
    if (status != RecvStatus::Empty) return status;
    std::this_thread::yield();
  }
  if (mode == WaitMode::SpinOnly) return RecvStatus::Empty;
  return receiver.recv_blocking(out, deadline);
}

}  // namespace zelk::bindings::python
