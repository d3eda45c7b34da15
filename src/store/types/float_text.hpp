// Locale-independent texts of floating-point numbers, built from the shortest
// decimal digits that read back to the same value (std::to_chars).
#pragma once

#include <string>

namespace zelk::store {

// The developer form used in value keys and debug dumps: at least one
// fractional digit (1 is "1.0"), exponent notation for magnitudes of at least
// 1e16 and for non-zero magnitudes below 1e-4 ("1e16", "1.5e-5"), "-0.0" for
// negative zero, "NaN", "inf", "-inf".
std::string float_debug_text(double value);
// The same for a 32-bit float, with the shortest digits of the 32-bit value.
std::string float_debug_text(float value);

// The plain form used in messages: never an exponent, and no fractional part
// when the value is whole (1e39 is a 1 followed by 39 zeros, 2.5 is "2.5",
// 3 is "3").
std::string float_plain_text(double value);

}  // namespace zelk::store
