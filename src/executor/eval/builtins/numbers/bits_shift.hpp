// The checked shifts of the `bits` namespace, shared with `number.bitop`,
// which passes its own name for the messages.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelk::executor::builtins::bits_ns {

// a shifted left by n. Fails with "{name} shift must be between 0 and 63,
// got {n}" for n outside 0..63 and with "{name} overflowed" when the shift
// loses bits (shifting the result back does not give a).
std::expected<std::int64_t, std::string> shift_left(std::int64_t a, std::int64_t n, std::string_view name);
// a shifted right by n with sign extension; n outside 0..63 fails as above.
std::expected<std::int64_t, std::string> shift_right(std::int64_t a, std::int64_t n, std::string_view name);

}  // namespace zelk::executor::builtins::bits_ns
