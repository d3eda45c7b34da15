// Reading byte-string arguments: the bytes of a Binary (or of a String's
// UTF-8 text) as one contiguous span. A Binary of one segment is read in
// place; one of several segments is joined into a private copy.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins {

class ByteArg {
 public:
  explicit ByteArg(const ZelkBinary& binary) {
    if (binary.segments.size() <= 1) {
      if (!binary.segments.empty()) view_ = binary.segments.front();
    } else {
      joined_ = binary.to_vec();
      view_ = joined_;
    }
  }
  explicit ByteArg(const std::string& text)
      : view_(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}

  ByteArg(const ByteArg&) = delete;
  ByteArg& operator=(const ByteArg&) = delete;

  std::span<const std::uint8_t> bytes() const noexcept { return view_; }

 private:
  std::vector<std::uint8_t> joined_;
  std::span<const std::uint8_t> view_;
};

// The Binary of argument `v`, or null for another kind (a missing argument
// included).
inline const ZelkBinary* binary_of(const ZelkValue* v) noexcept {
  return v != nullptr ? v->get_if<ZelkBinary>() : nullptr;
}

}  // namespace zelk::executor::builtins
