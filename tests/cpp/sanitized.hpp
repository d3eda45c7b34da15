// Whether this test program is built with AddressSanitizer or
// ThreadSanitizer. A few tests depend on what the sanitizer changes: an
// address-space limit (its shadow memory needs terabytes of address space),
// kill timings in the millisecond range (a sanitized child starts several
// times slower), and stacks deeper than ThreadSanitizer keeps.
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

// Why a test that hands values nested about a thousand levels deep to the
// worker pool is skipped under ThreadSanitizer. The worker reads the value
// by recursion, and a report keeps only the innermost 255 frames of a stack
// (a constant of the runtime, no option), so the pool's library frames, by
// which the compiled-in suppression knows the uninstrumented oneTBB
// hand-off, are cut off and the hand-off is reported as a race (or not,
// by the order in which the worker meets the levels).
inline constexpr const char* kTooDeepForThreadSanitizer =
    "nested deeper than ThreadSanitizer keeps a stack: the uninstrumented pool's hand-off can't be matched";

// Why a test that forks while another thread holds a lock, or whose child
// starts threads, is skipped under ThreadSanitizer. The runtime's record of
// every lock is copied into the child as it stood at the fork, so a lock the
// child makes anew in place (a thread it does not have held it) still counts
// as held, and the child's use of it is reported; and the runtime stops a
// child of a threaded process that starts a thread.
inline constexpr const char* kForkBeyondThreadSanitizer =
    "forks with a lock held by another thread or starts threads in the child: ThreadSanitizer can't follow either";

}  // namespace zelk::build_info
