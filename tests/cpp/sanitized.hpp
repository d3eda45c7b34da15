// Whether this test program is built with AddressSanitizer. A few tests
// depend on what the sanitizer changes: an address-space limit (its shadow
// memory needs terabytes of address space) and kill timings in the
// millisecond range (a sanitized child starts several times slower).
#pragma once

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

}  // namespace zelk::build_info
