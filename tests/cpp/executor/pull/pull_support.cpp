/*
 * Runs a statement's text through the cursors and turns the outcome into lines that tests can
 * compare. Text is compiled and executed into rows or an error, and row_lines projects the rows
 * and joins their shown values. The comparing road does this for the read executor as well and
 * puts the plan's outline into the failure message. Opening a statement instead hands back an
 * undrained cursor together with the compiled query it borrows, so the two must be kept together.
 */
#include "pull_support.hpp"

#include <gtest/gtest.h>

namespace zelk::executor::test {

Lines row_lines(std::vector<Row> rows) {
  QueryResult projected = project_rows(std::move(rows));
  Lines out;
  for (const auto& row : projected.arrays.rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += " | ";
      line += show(row[i]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::expected<std::vector<Row>, ExecutorError> PullFixture::pull_rows(
    const std::string& text) const {
  const compiler::CompiledQuery query = compile(text);
  return execute_compiled_pull(graph, params, query, deadline);
}

Lines PullFixture::pull(const std::string& text) const {
  auto result = pull_rows(text);
  if (!result) {
    // ADD_FAILURE does not end the test, so a line holding the error is returned for the caller's
    // own comparison.
    ADD_FAILURE() << text << " failed through the cursors: " << result.error().display() << "\n"
                  << plan_outline(compile(text).plan);
    return {"error: " + result.error().display()};
  }
  return row_lines(std::move(*result));
}

std::string PullFixture::pull_error(const std::string& text) const {
  auto result = pull_rows(text);
  return result ? std::string() : result.error().display();
}

// Errors become lines too, so two failures with the same text compare equal and come back as that
// line.
Lines PullFixture::both(const std::string& text) const {
  auto read = rows(text);
  auto pulled = pull_rows(text);
  Lines read_lines = read ? row_lines(std::move(*read)) : Lines{"error: " + read.error().display()};
  Lines pull_lines =
      pulled ? row_lines(std::move(*pulled)) : Lines{"error: " + pulled.error().display()};
  EXPECT_EQ(read_lines, pull_lines) << text << "\n" << plan_outline(compile(text).plan);
  return pull_lines;
}

PullFixture::Tree PullFixture::open(const std::string& text) const {
  Tree tree;
  // The query sits on the heap so that its address holds while the tree is moved to the caller.
  tree.query = std::make_unique<compiler::CompiledQuery>(compile(text));
  PullExecutor executor(graph, params);
  auto cursor = executor.open_compiled(*tree.query);
  if (!cursor) {
    ADD_FAILURE() << text << " did not open: " << cursor.error().display();
    return tree;
  }
  tree.cursor = std::move(*cursor);
  return tree;
}

Row row_of(std::initializer_list<std::pair<std::uint32_t, ZelkValue>> slots) {
  Row row;
  for (const auto& [var, value] : slots) row.insert(VarId(var), value);
  return row;
}

std::vector<Row> empty_rows(std::size_t n) { return std::vector<Row>(n); }

}  // namespace zelk::executor::test
