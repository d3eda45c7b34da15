// Profiling a statement: run it for real and count, per plan operator, the
// rows its cursor returned, the pulls it received and the time they took.
//
// A reading statement is opened through the pull pipeline on the current
// graph version with a metrics collector installed on the calling thread,
// and drained. A writing statement runs the whole statement road, exactly
// as execute runs it (its writes are committed and logged; a hand-over
// given gets the profile before the commit); only the cursors its run
// builds are metered. The operators of different UNION
// parts that share an index add into one entry. Parse, semantic and
// parameter failures are returned before anything runs; nothing is
// metered after the call returns.
#pragma once

#include <cstdint>
#include <string_view>

#include "database/database.hpp"
#include "database/query_plan.hpp"
#include "executor/profile.hpp"

namespace zelk::database {

struct ProfileResult {
  // The operator tree without row estimates.
  QueryPlan plan;
  std::uint64_t total_elapsed_ns = 0;
  std::uint64_t total_rows = 0;
  // The statement writes.
  bool mutated = false;
  executor::MetricsCollector::Snapshot per_operator;
};

// What a caller does with the profile of a writing statement before the
// statement commits, as a RowsHandOver does with rows (rows_hand_over.hpp):
// take() is given the profile as it stands once the statement ran, its
// time counted up to then; an error fails the statement, nothing
// committed. The profile answered afterwards counts the commit too.
class ProfileHandOver {
 public:
  virtual std::expected<void, ZelkError> take(const ProfileResult& profile) = 0;

 protected:
  ~ProfileHandOver() = default;
};

Result<ProfileResult> profile_statement(Database& db, std::string_view text, ParamMap params,
                                        ProfileHandOver* hand_over = nullptr);

}  // namespace zelk::database
