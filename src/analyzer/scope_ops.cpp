// The analyzer's operations on its scope stack, its VarId counter and its
// parameter names.
#include <limits>
#include <string>
#include <string_view>

#include "analyzer/analyzer.hpp"
#include "util/internal_error.hpp"

namespace zelk::analyzer {

VarId Analyzer::next_var_id() {
  // A statement would need billions of variables to get here; the parser's
  // limits keep every real one far below.
  check_invariant(next_var_ != std::numeric_limits<std::uint32_t>::max(),
                  "the VarId counter of a statement overflowed");
  return VarId(next_var_++);
}

void Analyzer::replace_scope(const Bindings& bindings) {
  if (call_outer_scopes_ != nullptr && !call_outer_scopes_->has_value()) {
    // Kept whole for after the CALL body, instead of a copy of every name
    // visible before it.
    *call_outer_scopes_ = scopes_.take_scopes();
  }
  scopes_.clear();
  for (const auto& [name, id] : bindings) scopes_.declare(name, id);
}

Result<VarId> Analyzer::declare_fresh_variable(std::string_view name) {
  if (scopes_.resolve(name)) return std::unexpected(SemanticError::DuplicateVariable{std::string(name)});
  const VarId id = next_var_id();
  scopes_.declare(std::string(name), id);
  return id;
}

Result<ResolvedExpr> Analyzer::with_child_scope(std::string_view first, VarId first_id,
                                                std::string_view second, VarId second_id,
                                                const ast::Expr& expr) {
  scopes_.push();
  scopes_.declare(std::string(first), first_id);
  scopes_.declare(std::string(second), second_id);
  Result<ResolvedExpr> result = analyze_expr(expr);
  scopes_.pop();
  return result;
}

void Analyzer::add_parameter(std::string_view name) {
  parameters_.emplace(name);
}

}  // namespace zelk::analyzer
