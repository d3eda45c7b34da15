// UTF-8 validation of strings read from stored bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace zelk::store {

// The description of the first UTF-8 fault in `s` ("invalid leading byte at
// byte offset 3"), or nothing when it is well-formed: shortest forms only, no
// surrogates, nothing above U+10FFFF.
std::optional<std::string> utf8_fault(std::span<const std::uint8_t> s);

// Whether `s` can be the start of well-formed UTF-8: it is, but for a last
// sequence that its end cuts short.
bool is_utf8_prefix(std::span<const std::uint8_t> s);

}  // namespace zelk::store
