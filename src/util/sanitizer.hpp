// What ThreadSanitizer cannot see for itself, told to it where it happens.
// Every function here does nothing in a build without the sanitizer.
#pragma once

#include <mutex>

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

// libstdc++'s std::mutex has a trivial destructor, so the sanitizer never
// learns that a mutex died: a mutex made later at the same address (a stack
// object of a later call; freed heap memory is forgotten by the sanitizer
// itself) inherits the dead one's lock-order history, and the sanitizer
// reports an inversion between locks that never lived at the same time.
// Called by the destructor of an object that owns a std::mutex and may live
// on the stack. (std::shared_mutex destroys its lock through the runtime.)
inline void mutex_destroyed([[maybe_unused]] std::mutex& mutex) noexcept {
#if defined(ZELK_THREAD_SANITIZER)
  __tsan_mutex_destroy(mutex.native_handle(), 0);
#endif
}

}  // namespace zelk::util::sanitizer
