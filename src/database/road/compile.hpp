// The parameter check of the statement road.
#pragma once

#include <set>
#include <string>

#include "database/database.hpp"

namespace zelk::database {

// Every name the compiled query uses must be a key of `params` (a Null
// value counts as supplied); otherwise InvalidParams "expected parameter{s}:
// $a, $b" with the missing names in byte order.
Result<void> ensure_parameters(const std::set<std::string>& names, const ParamMap& params);

}  // namespace zelk::database
