// VarId: the identity of one variable of a statement (a named variable, a
// hidden variable of the analysis, an anonymous node or bracketed
// relationship of a pattern, a projection column).
//
// The analyzer numbers them densely from 0 in the order it creates them, one
// counter per statement (UNION parts included); the executor uses them as
// row slot numbers and plans refer to variables only through them.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zelk::analyzer {

struct VarId {
  std::uint32_t value = 0;

  constexpr VarId() noexcept = default;
  constexpr explicit VarId(std::uint32_t v) noexcept : value(v) {}

  friend constexpr bool operator==(VarId, VarId) noexcept = default;
  friend constexpr std::strong_ordering operator<=>(VarId, VarId) noexcept = default;
};

// Display form: the bare decimal number ("7").
std::string to_string(VarId id);
// Debug form: "VarId(7)".
std::string debug_text(VarId id);

}  // namespace zelk::analyzer

template <>
struct std::hash<zelk::analyzer::VarId> {
  std::size_t operator()(zelk::analyzer::VarId id) const noexcept {
    return std::hash<std::uint32_t>{}(id.value);
  }
};
