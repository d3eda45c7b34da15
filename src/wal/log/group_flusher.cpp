/*
 * Forces the log on a timer until it is stopped, the log is gone or a force fails. The loop and
 * the handle's destructor share one stop signal, and the loop owns the log only during a force.
 */
#include "wal/log/group_flusher.hpp"

#include "util/spawn_thread.hpp"
#include "wal/log/wal.hpp"

namespace zelk::wal {

namespace {

void run(std::shared_ptr<GroupFlusherHandle::StopSignal> signal, std::weak_ptr<Wal> weak,
         std::chrono::milliseconds interval) {
  for (;;) {
    {
      std::unique_lock lock(signal->mutex);
      const auto start = std::chrono::steady_clock::now();
      // Waits only for the time left after a spurious wakeup: woken at 4 ms of 10, it waits 6
      // more.
      while (!signal->stop) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (elapsed >= interval) break;
        signal->cv.wait_for(lock, interval - elapsed);
      }
      if (signal->stop) return;
    }
    // The signal's mutex must be free by now: dropping the last reference runs the handle's
    // destructor, which locks it, on this thread.
    std::shared_ptr<Wal> wal = weak.lock();
    if (!wal) return;
    auto flushed = wal->flush_inner(true);
    if (!flushed) {
      wal->poison_health("bg fsync failed: " + flushed.error().display());
      return;
    }
    // Dropping the last reference here closes the log on this thread.
    wal.reset();
  }
}

}  // namespace

GroupFlusherHandle::~GroupFlusherHandle() {
  {
    std::lock_guard lock(signal_->mutex);
    signal_->stop = true;
  }
  signal_->cv.notify_one();
  if (!thread_.joinable()) return;
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();  // it ends by itself after this cycle
  } else {
    thread_.join();
  }
}

std::unique_ptr<GroupFlusherHandle> spawn_group_flusher(std::weak_ptr<Wal> wal,
                                                        std::chrono::milliseconds interval) {
  // Shared because a detached thread still reads the stop flag after the handle is gone.
  auto signal = std::make_shared<GroupFlusherHandle::StopSignal>();
  interval = std::max(interval, std::chrono::milliseconds(1));
  std::thread thread =
      util::spawn_thread([signal, wal = std::move(wal), interval] { run(signal, wal, interval); });
  return std::make_unique<GroupFlusherHandle>(std::move(signal), std::move(thread));
}

}  // namespace zelk::wal
