/*
 * Runs statement text on the fixture's graph and turns the outcome into strings a test can
 * compare. Results, column names and error texts come from the same run step, which compiles the
 * text afresh and executes it, so asking for the columns of a writing statement performs its
 * writes too. The graph texts are read from the store directly, without a statement.
 */
#include "executor/write/write_fixture.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "executor/read/hydration.hpp"

namespace zelk::executor::test {

std::expected<std::vector<Row>, ExecutorError> WriteFixture::run(const std::string& text) {
  const compiler::CompiledQuery query = compile(text);
  return execute_write_statement(graph, query, params, deadline);
}

std::vector<std::string> WriteFixture::exec(const std::string& text) {
  auto result = run(text);
  if (!result) {
    // The query compiled inside run is gone by now, so the text is compiled a second time to show
    // its plan beside the error.
    ADD_FAILURE() << text << " failed: " << result.error().display() << "\n"
                  << plan_outline(compile(text).plan);
    return {"error: " + result.error().display()};
  }
  QueryResult projected = project_rows(std::move(*result));
  std::vector<std::string> out;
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

std::vector<std::string> WriteFixture::columns(const std::string& text) {
  auto result = run(text);
  if (!result) return {"error: " + result.error().display()};
  return project_rows(std::move(*result)).arrays.columns;
}

std::string WriteFixture::fails(const std::string& text) {
  auto result = run(text);
  // An empty string stands for success, so a test that expects a failure has to compare with a
  // text that isn't empty.
  return result ? std::string() : result.error().display();
}

std::vector<std::string> WriteFixture::nodes() const {
  std::vector<std::string> out;
  for (const auto& [id, node] : graph.iter_nodes()) out.push_back(show(hydrate_node_record(node)));
  return out;
}

std::vector<std::string> WriteFixture::rels() const {
  std::vector<std::string> out;
  for (const auto& [id, rel] : graph.iter_rels()) {
    out.push_back(show(hydrate_relationship_record(rel)));
  }
  return out;
}

std::string WriteFixture::dump() const {
  std::string out;
  for (const std::string& n : nodes()) out += n + "\n";
  for (const std::string& r : rels()) out += r + "\n";
  return out;
}

void WriteFixture::constraint(const std::string& name, store::ConstraintKind kind,
                              const std::string& label, std::vector<std::string> keys,
                              store::StoredIndexEntity entity) {
  store::ConstraintRequest request;
  request.name = name;
  request.label = label;
  request.properties = std::move(keys);
  request.kind = kind;
  request.entity = entity;
  // Throwing ends the test at once; otherwise it would go on without the constraint it is about.
  if (!graph.register_constraint(std::move(request), false)) {
    throw std::runtime_error("constraint not created: " + name);
  }
}

}  // namespace zelk::executor::test
