// What a caller keeps between its calls of one statement text on the short
// road of cached key-probe plans (Database::execute_cached_key_probe).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "database/database.hpp"
#include "database/plan_cache.hpp"
#include "executor/read/key_probe_run.hpp"

namespace zelk::database {

// A program running one text call after call with a new key finds the
// text's plan here while the graph version stays the same, without the
// plan cache's lock and lookup, and the checks that hold for a whole
// version (see executor::KeyProbeVersionFacts) are made once per version.
// A memo belongs to one text and one database: the caller hands it only to
// calls of the text it was first handed with, on the same database, and
// never to two calls at once.
struct KeyProbeMemo {
  // The text's cached read-only key-probe plan for `version`, or null.
  SharedPlan plan;
  std::uint64_t version = 0;
  // Raised each time `plan` is replaced (a memo starts at 0): a caller
  // keeping something of its own per plan (how its rows are laid out)
  // compares it.
  std::uint64_t plan_serial = 0;
  executor::KeyProbeVersionFacts facts;
  // The version whose cached plan of the text was found not to run on the
  // short road (0: none): calls on that version go to the statement road
  // without asking the plan cache first.
  std::uint64_t other_plan_version = 0;
};

// The short road's answer: the rows as the statement road gives them, or,
// when the caller asked for values only (it knows how the plan's rows are
// laid out), their values without the rows: for a count over an expansion
// the count every column of the one row holds, for a projection each row's
// values in the order of the row's slots, row after row.
struct KeyProbeAnswer {
  StatementRows rows;
  std::optional<std::int64_t> count;
  bool values_only = false;  // `values` holds `value_rows` rows (at least one)
  std::vector<executor::ZelkValue> values;
  std::size_t value_rows = 0;
};

}  // namespace zelk::database
