// What the planner needs to know about the variables of a whole statement
// beyond a single clause: how often each VarId is written, which of them are
// node and relationship variables of clause patterns, and the first VarId
// the statement does not use (the planner numbers the variables it adds
// itself from there, so they never meet one of the analyzer's).
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "analyzer/resolved/clause.hpp"

namespace zelk::compiler {

using analyzer::ResolvedQuery;
using analyzer::VarId;

struct VarCensus {
  // Occurrences of each VarId anywhere in the statement (patterns,
  // expressions, projection columns, clause variables).
  std::map<VarId, std::uint32_t> occurrences;
  // The node and relationship variables of MATCH, OPTIONAL MATCH, CREATE
  // and MERGE patterns.
  std::set<VarId> pattern_elements;
  // One above the largest VarId of the statement (0 for none).
  std::uint32_t next_free = 0;

  // A pattern element written once in the whole statement: an anonymous
  // node or relationship. The resolved model carries no names, so a named
  // element that is never referred to again is taken for one as well.
  bool is_unnamed_element(VarId v) const;
};

VarCensus take_var_census(const ResolvedQuery& query);

}  // namespace zelk::compiler
