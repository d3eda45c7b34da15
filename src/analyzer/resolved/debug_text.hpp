// The debug text of the resolved model: one line, built by fixed rules.
// EXPLAIN and PROFILE show it in operator details, and the analyzer and the
// planner decide whether two expressions are the same by comparing these
// texts, so the form is part of the contract:
//   Binary { lhs: Property { expr: Variable(VarId(0)), property: "age" },
//            op: Gt, rhs: Literal(Integer(30)) }            (on one line)
// Records and variants with named fields print as `Name { field: value }`,
// variants with unnamed fields as `Name(a, b)`, field-less variants and
// enumeration values as their name; optional values as None or Some(x);
// lists as [a, b]; pairs as (a, b); text in double quotes with escapes;
// floats as the shortest round-trip decimal with a point ("1.0", "-0.0"),
// in exponent form from 1e16 up and below 1e-4 ("1e16", "1e-5"), NaN, inf,
// -inf. Integer(1) and Float(1.0) never render alike; all NaNs do.
//
// Trees of any depth render without deep recursion.
#pragma once

#include <string>

#include "analyzer/resolved/clause.hpp"
#include "analyzer/resolved/expr.hpp"

namespace zelk::analyzer {

std::string debug_text(const LiteralValue& value);
std::string debug_text(const ResolvedMapSelector& value);
std::string debug_text(const ResolvedExpr& value);
std::string debug_text(const ResolvedPattern& value);
std::string debug_text(const ResolvedPatternPart& value);
std::string debug_text(const ResolvedPatternElement& value);
std::string debug_text(const ResolvedNode& value);
std::string debug_text(const ResolvedRel& value);
std::string debug_text(const ResolvedChain& value);
std::string debug_text(const ResolvedProjection& value);
std::string debug_text(const ResolvedSortItem& value);
std::string debug_text(const ResolvedSetItem& value);
std::string debug_text(const ResolvedRemoveItem& value);
std::string debug_text(const ResolvedMatch& value);
std::string debug_text(const ResolvedUnwind& value);
std::string debug_text(const ResolvedCreate& value);
std::string debug_text(const ResolvedMerge& value);
std::string debug_text(const ResolvedMergeAction& value);
std::string debug_text(const ResolvedDelete& value);
std::string debug_text(const ResolvedSet& value);
std::string debug_text(const ResolvedRemove& value);
std::string debug_text(const ResolvedForeach& value);
std::string debug_text(const ResolvedReturn& value);
std::string debug_text(const ResolvedWith& value);
std::string debug_text(const ResolvedCallSubquery& value);
// `Match(ResolvedMatch { ... })`, `Return(ResolvedReturn { ... })`, ...
std::string debug_text(const ResolvedClause& value);

}  // namespace zelk::analyzer
