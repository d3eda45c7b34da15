// ChangeHub: one per database. Keeps the most recent 1024 committed change
// batches, numbers them, and offers each new batch to its subscribers.
//
// Writers read capture_enabled() when a write starts; only while it is set
// do they collect events and pre-images and publish at commit. It is clear
// when a hub is made. Writers publish under the database's writer lock, so
// batches arrive one at a time in commit order.
//
// Locks: the hub's mutex, then one subscriber's mutex at a time. A
// subscriber's waker runs after its subscriber's mutex is released but
// while the hub's mutex is held: it must not call back into the hub.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "database/change_feed/change.hpp"
#include "database/error.hpp"

namespace zelk::database {
class DatabaseForkHold;
}  // namespace zelk::database

namespace zelk::database::change_feed {

using SharedBatch = std::shared_ptr<const ChangeBatch>;

class ChangeHub;

// One reader's queue of batches. A subscriber whose queue is full when a
// batch is published is disconnected: it keeps the batches it has queued
// and never receives another.
class Subscriber {
 public:
  Subscriber(std::size_t queue_capacity, std::function<void()> waker)
      : capacity_(queue_capacity), waker_(std::move(waker)) {}
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;

  // The oldest queued batch; none when the queue is empty. Once the queue
  // is drained, a subscriber disconnected for lagging reports
  // ZELK_CHANGES_LAGGED (a closed one just answers none).
  std::expected<SharedBatch, ZelkError> try_next();
  // Like try_next, waiting up to `timeout` for a batch or a disconnection.
  std::expected<SharedBatch, ZelkError> wait_next(std::chrono::milliseconds timeout);

  bool disconnected() const;
  std::size_t queued() const;
  // Stops delivery; the hub drops the subscriber at its next publish.
  void close();

  // Around fork(): the mutex taken before it, released after it in the
  // parent; in the child it is made anew with the condition, whose waiters
  // are threads the child does not have (signalling one that still counts
  // them could wait for them).
  void lock_for_fork() noexcept { mutex_.lock(); }
  void unlock_for_fork() noexcept { mutex_.unlock(); }
  void renew_for_fork() noexcept {
    new (&mutex_) std::mutex();
    new (&ready_) std::condition_variable();
  }

 private:
  friend class ChangeHub;
  enum class Offer : std::uint8_t { Queued, QueuedFirst, Disconnected, Full };
  // Appends the batch when there is room, else disconnects for lagging.
  Offer offer(const SharedBatch& batch);
  std::expected<SharedBatch, ZelkError> pop_locked();

  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SharedBatch> queue_;
  const std::size_t capacity_;
  const std::function<void()> waker_;
  bool disconnected_ = false;
  bool lagged_ = false;
};

class ChangeHub {
 public:
  static constexpr std::size_t kBatchCapacity = 1024;

  ChangeHub() = default;
  ChangeHub(const ChangeHub&) = delete;
  ChangeHub& operator=(const ChangeHub&) = delete;

  bool capture_enabled() const noexcept { return capture_enabled_.load(std::memory_order_acquire); }
  void set_capture_enabled(bool on) noexcept { capture_enabled_.store(on, std::memory_order_release); }

  // Publishes the changes of one commit. An empty array is discarded. The
  // batch takes `sequence` when it is at least last_sequence() + 1 (callers
  // with a write-ahead log pass the commit's log sequence number), else
  // last_sequence() + 1. Past 1024 batches the oldest are evicted and
  // truncated_before() names the newest evicted one. Then every subscriber
  // is offered the batch in turn.
  void publish(std::optional<std::uint64_t> sequence, std::vector<Change> changes);

  // A new subscriber whose queue holds at most `queue_capacity` batches;
  // `waker`, when given, is called when a batch lands in an empty queue and
  // when the subscriber is disconnected.
  std::shared_ptr<Subscriber> subscribe(std::size_t queue_capacity, std::function<void()> waker = {});

  // The retained batches with a sequence above `after`, oldest first; fails
  // with ZELK_CHANGES_TRUNCATED when batches after it were evicted already.
  std::expected<std::vector<SharedBatch>, ZelkError> batches_after(std::uint64_t after) const;

  std::uint64_t last_sequence() const;
  std::uint64_t truncated_before() const;
  std::size_t batch_count() const;
  std::size_t subscriber_count() const;
  // From now on every batch is discarded.
  void close_publishing();

 private:
  friend class database::DatabaseForkHold;  // takes and remakes the mutex around fork()
  mutable std::mutex mutex_;
  std::deque<SharedBatch> batches_;
  std::vector<std::shared_ptr<Subscriber>> subscribers_;
  std::uint64_t last_sequence_ = 0;
  std::uint64_t truncated_before_ = 0;
  bool publishing_closed_ = false;
  std::atomic<bool> capture_enabled_{false};
};

}  // namespace zelk::database::change_feed
