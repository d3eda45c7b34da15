// Support for the write executor tests: statements run end to end from
// their text (parse, analyze, compile against the graph's statistics, run
// with execute_write_statement) on a small graph, and compact texts of the
// graph's whole content.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "executor/write/write_statement.hpp"
#include "executor/read/read_support.hpp"
#include "executor/test_util.hpp"
#include "store/constraint/constraint_catalog.hpp"

namespace zelk::executor::test {

struct WriteFixture : ReadFixture {
  // Runs a writing (or reading) statement with the write executor.
  std::expected<std::vector<Row>, ExecutorError> run(const std::string& text);
  // The result rows as lines (values in column order joined by " | "); a
  // failure fails the test and gives {"error: ..."}.
  std::vector<std::string> exec(const std::string& text);
  // The column names of the result.
  std::vector<std::string> columns(const std::string& text);
  // The display text of the statement's error, or "" when it succeeds.
  std::string fails(const std::string& text);

  // Every node as "(#id:Label {k: v})", ascending id.
  std::vector<std::string> nodes() const;
  // Every relationship as "[#id:TYPE #src->#dst {k: v}]", ascending id.
  std::vector<std::string> rels() const;
  // nodes() and rels() in one text, for before/after comparisons.
  std::string dump() const;

  void constraint(const std::string& name, store::ConstraintKind kind, const std::string& label,
                  std::vector<std::string> keys,
                  store::StoredIndexEntity entity = store::StoredIndexEntity::Node);
};

}  // namespace zelk::executor::test
