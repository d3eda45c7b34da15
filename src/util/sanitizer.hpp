// What ThreadSanitizer cannot see for itself, told to it where it happens.
// Every function here does nothing in a build without the sanitizer.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define ZELK_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZELK_THREAD_SANITIZER 1
#endif
#endif

#if defined(ZELK_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace zelk::util::sanitizer {

#if defined(ZELK_THREAD_SANITIZER)
inline constexpr bool kThread = true;
#else
inline constexpr bool kThread = false;
#endif

// libstdc++'s std::mutex and std::shared_mutex have trivial destructors
// (both start from the C library's static initialisers and are never
// destroyed through it), so the sanitizer never learns that a lock died: a
// lock made later at the same address (a stack object of a later call;
// freed heap memory is forgotten by the sanitizer itself) inherits the dead
// one's lock-order history, and the sanitizer reports an inversion between
// locks that never lived at the same time. Called by the destructor of an
// object that owns such a lock and may live on the stack.
inline void mutex_destroyed([[maybe_unused]] std::mutex& mutex) noexcept {
#if defined(ZELK_THREAD_SANITIZER)
  __tsan_mutex_destroy(mutex.native_handle(), 0);
#endif
}
inline void mutex_destroyed([[maybe_unused]] std::shared_mutex& mutex) noexcept {
#if defined(ZELK_THREAD_SANITIZER)
  __tsan_mutex_destroy(mutex.native_handle(), 0);
#endif
}

// oneTBB comes built without the sanitizer, so it cannot see the pool hand
// work to a worker and the results back: every access a task makes looks
// unordered against the thread that handed it the work, and reports of
// such pairs are both false and slow (each one is checked against the
// suppressions one by one). These mark the hand-offs where they happen, on
// `token`, any address that lives while the work is out:
//   handed_over(token) on the handing thread, once the work's data is
//   written and before the pool can run it; taken_over(token) on the thread
//   that runs it, before it reads that data. The same pair marks results
//   handed back to a waiting thread.
inline void handed_over([[maybe_unused]] const void* token) noexcept {
#if defined(ZELK_THREAD_SANITIZER)
  __tsan_release(const_cast<void*>(token));
#endif
}
inline void taken_over([[maybe_unused]] const void* token) noexcept {
#if defined(ZELK_THREAD_SANITIZER)
  __tsan_acquire(const_cast<void*>(token));
#endif
}

// One hand-off of work to the pool and back, for work the handing thread
// waits for (a parallel loop, a task group's wait):
//   const PoolHandOff hand_off;
//   tbb::parallel_for(range, hand_off.task(body));   // or group.run(...)
//   group.wait(); hand_off.taken_back();             // before reading results
// task() is called on the handing thread as it hands the body out; each run
// of the body, on whichever thread, sees what the handing thread wrote
// before that call, and what the body writes (or reads) is ordered before
// what the handing thread does once it has taken the work back: at taken_back(), and at the latest when the hand-off ends (its
// destructor, also on the way out of an exception). Tasks are not ordered
// against one another by it. Without the sanitizer task() returns the body
// as it is and the rest does nothing.
class PoolHandOff {
 public:
  PoolHandOff() noexcept = default;
  PoolHandOff(const PoolHandOff&) = delete;
  PoolHandOff& operator=(const PoolHandOff&) = delete;
  ~PoolHandOff() {
    taken_back();
#if defined(ZELK_THREAD_SANITIZER)
    // The marks live at the object's address, which a later hand-off on the
    // same stack reuses: forgotten here, so it does not inherit them.
    __tsan_mutex_destroy(const_cast<char*>(&handed_), 0);
    __tsan_mutex_destroy(const_cast<char*>(&returned_), 0);
#endif
  }

  template <class Body>
  auto task(Body body) const {
#if defined(ZELK_THREAD_SANITIZER)
    handed_over(&handed_);
    return [this, body = std::move(body)](auto&&... args) -> decltype(auto) {
      const Run run(*this);
      return body(std::forward<decltype(args)>(args)...);
    };
#else
    return body;
#endif
  }

  void taken_back() const noexcept { taken_over(&returned_); }

 private:
  // One run of a body: takes the work over as it starts and hands its
  // writes back as it ends, also when the body throws.
  struct Run {
    explicit Run(const PoolHandOff& h) noexcept : hand_off(h) { taken_over(&hand_off.handed_); }
    ~Run() { handed_over(&hand_off.returned_); }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;
    const PoolHandOff& hand_off;
  };

  char handed_ = 0;
  char returned_ = 0;
};

}  // namespace zelk::util::sanitizer
