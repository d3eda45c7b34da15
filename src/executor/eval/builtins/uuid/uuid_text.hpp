// UUID text: 32 hexadecimal digits in the groups 8-4-4-4-12, lower case.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::executor::builtins::uuid_ns {

using UuidBytes = std::array<std::uint8_t, 16>;

// The 16 bytes of UUID text: every "-" is dropped wherever it stands; the
// rest must be exactly 32 hexadecimal digits of either case. Version and
// variant bits are not checked.
std::optional<UuidBytes> parse_uuid(std::string_view text) noexcept;

// The hyphenated lower-case text of 16 bytes.
std::string format_uuid(const UuidBytes& bytes);

// 16 bytes of operating-system entropy with the version set to 4 and the
// variant to RFC 4122; none when the entropy source cannot be used.
std::optional<UuidBytes> random_uuid() noexcept;

}  // namespace zelk::executor::builtins::uuid_ns
