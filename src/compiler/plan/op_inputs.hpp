// The operators a physical operator reads from: its input (optional for the
// scans and seeks, absent for Argument) and, for OPTIONAL MATCH and CALL,
// the root of its inner plan, in that order.
#pragma once

#include <optional>
#include <type_traits>
#include <variant>

#include "compiler/plan/physical_op.hpp"

namespace zelk::compiler {

// Calls f(OpIndex) for each operator `op` reads from.
template <class F>
void for_each_input(const PhysicalOp& op, F&& f) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (!std::is_same_v<T, ArgumentExec>) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(o.input)>,
                                       std::optional<OpIndex>>) {
            if (o.input) f(*o.input);
          } else {
            f(o.input);
          }
          if constexpr (std::is_same_v<T, OptionalMatchExec> ||
                        std::is_same_v<T, CallSubqueryExec>) {
            f(o.inner);
          }
        }
      },
      op.node);
}

}  // namespace zelk::compiler
