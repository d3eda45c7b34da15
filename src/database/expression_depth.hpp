// The nesting bound of the facade's small expression evaluators (SHOW
// pipelines, OPTIONS literals, procedure arguments). The parser bounds
// brackets but not chains of operators, and these evaluators recurse, so a
// text such as "- - - ... 1" must be refused before it exhausts the stack.
// The bound is the analyzer's; a thread whose stack runs short first (a
// small thread stack, or sanitizer builds with their larger frames) is
// refused at that point instead.
#pragma once

#include <cstddef>

#include "database/error.hpp"
#include "parser/lower/query_stack_guard.hpp"
#include "util/any_error.hpp"

namespace zelk::database {

inline constexpr std::size_t kMaxEvaluatorDepth = 3000;

// Whether an evaluator may descend to nesting level `depth`.
inline bool evaluator_depth_allowed(std::size_t depth) {
  return depth <= kMaxEvaluatorDepth && parser::nesting_allowed();
}

inline util::AnyError expression_too_deep() {
  return util::AnyError::from(DatabaseOperationError{
      DatabaseOperationErrorKind::Validation, "expressions nested more than 3000 levels deep"});
}

}  // namespace zelk::database
