#include "util/deferred_release.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

#include "util/fork_guard.hpp"

namespace zelk::util {

namespace {

struct Releases {
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::move_only_function<void() noexcept>> queue;
  // 1 while a release taken off the queue runs (on the thread, or on a
  // waiter that took it): one at a time, so they run in order.
  std::size_t running = 0;
  bool started = false;
  bool inline_only = false;  // no thread: each release runs where it is handed over
  // Lets wait_released skip the lock when nothing was ever handed over.
  std::atomic<std::size_t> pending{0};
};

// Runs the first release of the queue (not empty, none running), with the
// lock held on entry and on return, and tells the waiters.
void run_first(Releases& r, std::unique_lock<std::mutex>& lock) noexcept {
  auto release = std::move(r.queue.front());
  r.queue.pop_front();
  r.running = 1;
  lock.unlock();
  release();
  release = nullptr;
  lock.lock();
  r.running = 0;
  r.pending.fetch_sub(1, std::memory_order_release);
  r.changed.notify_all();
}

void release_loop(Releases& r) noexcept {
  std::unique_lock lock(r.mu);
  for (;;) {
    r.changed.wait(lock, [&] { return !r.queue.empty() && r.running == 0; });
    run_first(r, lock);
  }
}

Releases& releases() noexcept {
  static Releases* const r = [] {
    auto* made = new Releases();  // never destroyed: its thread runs to the end
    // The lock is never held while another registered lock is taken. The
    // child has no releasing thread: its lock and condition are made anew,
    // a release the parent's thread was running is never finished (its
    // memory stays the child's), and the queued ones run in the child's
    // own wait_released.
    fork_guard::hold_across_fork(
        fork_guard::Order::Arena, "deferred releases",
        fork_guard::Hooks{.prepare = [](void* o) noexcept { static_cast<Releases*>(o)->mu.lock(); },
                          .parent = [](void* o) noexcept { static_cast<Releases*>(o)->mu.unlock(); },
                          .child =
                              [](void* o) noexcept {
                                auto* r = static_cast<Releases*>(o);
                                new (&r->mu) std::mutex();
                                new (&r->changed) std::condition_variable();
                                r->running = 0;
                                r->pending.store(r->queue.size(), std::memory_order_relaxed);
                                r->inline_only = true;
                              },
                          .object = made});
    return made;
  }();
  return *r;
}

}  // namespace

void release_later(std::move_only_function<void() noexcept> release) noexcept {
  Releases& r = releases();
  {
    std::lock_guard lock(r.mu);
    if (!r.inline_only && !r.started) {
      try {
        std::thread([&r] { release_loop(r); }).detach();
        r.started = true;
      } catch (...) {
        r.inline_only = true;
      }
    }
    if (!r.inline_only) {
      try {
        r.queue.push_back(std::move(release));
        r.pending.fetch_add(1, std::memory_order_relaxed);
        r.changed.notify_all();
        return;
      } catch (...) {
        // No room to queue it: freed here.
      }
    }
  }
  release();
}

void wait_released() noexcept {
  Releases& r = releases();
  if (r.pending.load(std::memory_order_acquire) == 0) return;
  std::unique_lock lock(r.mu);
  // Between releases, the next one is run here rather than waited for: on
  // a busy machine the thread may not get a processor for milliseconds.
  // Only a release already running is waited for.
  for (;;) {
    r.changed.wait(lock, [&] { return r.running == 0; });
    if (r.queue.empty()) return;
    run_first(r, lock);
  }
}

std::size_t releases_pending() noexcept { return releases().pending.load(std::memory_order_acquire); }

}  // namespace zelk::util
