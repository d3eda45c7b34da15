// The seams between the statement road and the executors: a reading plan
// run on a graph version nobody changes, and a writing statement run on a
// graph the caller holds exclusively.
#pragma once

#include <optional>
#include <vector>

#include "database/database.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"

namespace zelk::database {

// Installs a statement's deadline for its run, as every road does: the
// thread's deadline is remembered (and, when it had none, the tripped flag
// cleared), replaced by the statement's when it has one, and put back at
// the end, the flag cleared again when there was none. It also pins the
// statement clock, so every "now" of the statement reads one instant.
class StatementDeadline {
 public:
  explicit StatementDeadline(std::optional<executor::Deadline> deadline) noexcept;
  ~StatementDeadline();
  StatementDeadline(const StatementDeadline&) = delete;
  StatementDeadline& operator=(const StatementDeadline&) = delete;

 private:
  std::optional<executor::Deadline> previous_;
  executor::builtins::temporal::StatementClockScope clock_;
};

// Runs a reading statement (main plan and UNION parts) on `graph`; rows
// hydrated and named (a row too deep to hand out fails the statement,
// executor/read/hydration.hpp), duplicates removed when a UNION part is not
// ALL.
Result<std::vector<executor::Row>> run_read_plan(const compiler::CompiledQuery& compiled,
                                                 const store::InMemoryGraph& graph,
                                                 const ParamMap& params);

// What a writing statement runs with.
struct StatementContext {
  std::optional<executor::Deadline> deadline;
  SharedPlan compiled;
  ParamMap params;
};

// Runs a writing statement on `graph` with the write executor: the main
// plan and each UNION part, then the deferred existence checks of the
// entities it touched; the rows are hydrated, and one too deep to hand out
// fails the statement (executor/read/hydration.hpp). A
// failure may leave changes in `graph`; the caller discards or restores it.
// The parameters are only borrowed: they are freed with the context, by the
// caller, once it has released its locks.
Result<std::vector<executor::Row>> execute_mutating_optimistic(const StatementContext& context,
                                                               store::InMemoryGraph& graph);

}  // namespace zelk::database
