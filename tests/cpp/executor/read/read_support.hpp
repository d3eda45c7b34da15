// Support for the read executor tests: a small graph built through the
// store's mutators, statements run end to end from their text (parse,
// analyze, compile against the graph's statistics, execute), and compact
// texts of results.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/read/executor.hpp"
#include "store/graph/graph.hpp"
#include "store/index/index_catalog.hpp"

namespace zelk::executor::test {

using Props = std::vector<std::pair<std::string, store::PropertyValue>>;

// A value in a short form: 1, 1.0, 'a', null, [1, 2], {a: 1}; a hydrated
// node (#3:A:B {name: 'x'}), a hydrated relationship [#2:T #0->#1 {}], a
// raw node Node(3), a path <0-5-1>.
std::string show(const ZelkValue& value);

// Each row of a result shown as one line, its values joined by " | ".
std::vector<std::string> shown_lines(const RowArraysResult& result);

// A plan run on the parallel road: its rows shown as lines, or its error,
// and whether the run split over the worker pool.
struct ParallelRun {
  std::vector<std::string> lines;
  std::string error;
  bool parallel = false;
  bool operator==(const ParallelRun&) const = default;
};

struct ReadFixture {
  store::InMemoryGraph graph;
  ParamMap params;
  std::optional<Deadline> deadline;

  std::uint64_t node(std::vector<std::string> labels, const Props& props = {});
  std::uint64_t rel(std::uint64_t src, std::uint64_t dst, const std::string& type,
                    const Props& props = {});
  void index(store::StoredIndexKind kind, const std::string& label, const std::string& key,
             store::StoredIndexEntity entity = store::StoredIndexEntity::Node);
  void param(const std::string& name, ZelkValue value);

  compiler::CompiledQuery compile(const std::string& text) const;
  std::expected<std::vector<Row>, ExecutorError> rows(const std::string& text) const;
  // Each result row as its values in column order joined by " | "; an
  // error fails the test and gives {"error: ..."}.
  std::vector<std::string> lines(const std::string& text) const;
  // The column names of the result.
  std::vector<std::string> columns(const std::string& text) const;
  // The display text of the statement's error, or "" when it succeeds.
  std::string error(const std::string& text) const;
};

ParallelRun run_parallel_plan(const ReadFixture& f, const compiler::PhysicalPlan& plan);

// One line per plan operator ("3 Filter"), for failure messages.
std::string plan_outline(const compiler::PhysicalPlan& plan);

}  // namespace zelk::executor::test
