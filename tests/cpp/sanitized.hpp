// Whether this test program is built with AddressSanitizer or
// ThreadSanitizer. A few tests depend on what the sanitizer changes: an
// address-space limit (its shadow memory needs terabytes of address space),
// kill timings in the millisecond range (a sanitized child starts several
// times slower), and forks ThreadSanitizer cannot follow.
#pragma once

#include "util/sanitizer.hpp"

namespace zelk::build_info {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

inline constexpr bool kThreadSanitized = util::sanitizer::kThread;

// Why a test that forks while another thread holds a lock, or whose child
// starts threads, is skipped under ThreadSanitizer. The runtime's record of
// every lock is copied into the child as it stood at the fork, so a lock the
// child makes anew in place (a thread it does not have held it) still counts
// as held, and the child's use of it is reported; and the runtime stops a
// child of a threaded process that starts a thread.
inline constexpr const char* kForkBeyondThreadSanitizer =
    "forks with a lock held by another thread or starts threads in the child: ThreadSanitizer can't follow either";

}  // namespace zelk::build_info
