/*
 * Builds small graphs, runs statements against them and turns the results into strings that tests
 * can compare. `rows` is the common road for query text: it compiles against the graph as it
 * stands at that moment and executes with the fixture's parameters and deadline. `lines`,
 * `columns` and `error` build on it and differ in how they report a failed execution.
 * `run_parallel_plan` instead takes a finished plan. Graph setup and compilation throw when they
 * fail, whereas execution errors come back as values.
 */
#include "read_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "analyzer/analyzer.hpp"
#include "compiler/compiler.hpp"
#include "compiler/plan/debug_text.hpp"
#include "executor/read/worker_pool.hpp"
#include "parser/parse_query.hpp"
#include "store/intern.hpp"
#include "store/types/float_text.hpp"

namespace zelk::executor::test {

namespace {

// Calls `show` for each value, which calls back here for nested maps. Entries appear in the map's
// own iteration order, keys are not quoted, and an empty map gives "{}".
std::string show_map_body(const ValueMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ", ";
    first = false;
    out += k + ": " + show(v);
  }
  return out + "}";
}

}  // namespace

// Works recursively through lists and maps. Strings are quoted, so the text '1' and the integer 1
// stay distinct in expected lines.
std::string show(const ZelkValue& v) {
  switch (v.kind()) {
    case ZelkValue::Kind::Null: return "null";
    case ZelkValue::Kind::Bool: return v.as_bool() ? "true" : "false";
    case ZelkValue::Kind::Int: return std::to_string(v.as_int());
    case ZelkValue::Kind::Float: return store::float_debug_text(v.as_float());
    case ZelkValue::Kind::String: return "'" + v.as_string() + "'";
    case ZelkValue::Kind::List: {
      std::string out = "[";
      for (std::size_t i = 0; i < v.as_list().size(); ++i) {
        if (i > 0) out += ", ";
        out += show(v.as_list()[i]);
      }
      return out + "]";
    }
    case ZelkValue::Kind::Map: {
      const ValueMap& m = v.as_map();
      const ZelkValue* kind = m.find("kind");
      // A hydrated node arrives as a plain map, known by its `kind` entry and by having exactly
      // four entries: kind, id, labels and properties. The size test lets a map such as {kind:
      // 'node'} still print as a map.
      if (kind != nullptr && kind->is_string() && kind->as_string() == "node" && m.size() == 4) {
        std::string out = "(#" + show(*m.find("id"));
        for (const ZelkValue& l : m.find("labels")->as_list()) out += ":" + l.as_string();
        const ValueMap& props = m.find("properties")->as_map();
        // Empty properties are left out, so a node without any prints as (#3:A).
        if (!props.empty()) out += " " + show_map_body(props);
        return out + ")";
      }
      // The same test for a relationship, whose six entries are kind, id, type, startId, endId and
      // properties.
      if (kind != nullptr && kind->is_string() && kind->as_string() == "relationship" &&
          m.size() == 6) {
        std::string out = "[#" + show(*m.find("id")) + ":" + m.find("type")->as_string() + " #" +
                          show(*m.find("startId")) + "->#" + show(*m.find("endId"));
        const ValueMap& props = m.find("properties")->as_map();
        if (!props.empty()) out += " " + show_map_body(props);
        return out + "]";
      }
      return show_map_body(m);
    }
    case ZelkValue::Kind::Node: return "Node(" + std::to_string(v.node_id()) + ")";
    case ZelkValue::Kind::Relationship: return "Rel(" + std::to_string(v.rel_id()) + ")";
    // Nodes and relationships alternate, with an "r" before relationship ids: nodes 0 and 1 joined
    // by relationship 5 give <0-r5-1>.
    case ZelkValue::Kind::Path: {
      const ZelkPath& p = v.as_path();
      std::string out = "<";
      for (std::size_t i = 0; i < p.nodes.size(); ++i) {
        if (i > 0) out += "-";
        out += std::to_string(p.nodes[i]);
        if (i < p.rels.size()) out += "-r" + std::to_string(p.rels[i]);
      }
      // The loop above prints at most one relationship per node. Any beyond that are appended
      // here, so a path with mismatched counts shows up in full: node 0 with relationships 5 and 6
      // gives <0-r5-r6>.
      for (std::size_t i = p.nodes.size(); i < p.rels.size(); ++i) {
        out += "-r" + std::to_string(p.rels[i]);
      }
      return out + ">";
    }
    case ZelkValue::Kind::Date: return "date('" + v.as_date().display() + "')";
    case ZelkValue::Kind::DateTime: return "datetime('" + v.as_datetime().display() + "')";
    case ZelkValue::Kind::Duration: return "duration('" + v.as_duration().display() + "')";
    // Kinds without a case of their own fall back to the value's debug text.
    default: return v.debug();
  }
}

// A row without columns still gives a line, an empty one, so the number of lines equals the number
// of rows.
std::vector<std::string> shown_lines(const RowArraysResult& result) {
  std::vector<std::string> lines;
  for (const auto& row : result.rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) line += (i > 0 ? " | " : "") + show(row[i]);
    lines.push_back(std::move(line));
  }
  return lines;
}

// Whether the run was split is found by comparing the counter of parallel runs before and after
// the call. The fixture's deadline is not passed on here, unlike in `rows`.
ParallelRun run_parallel_plan(const ReadFixture& f, const compiler::PhysicalPlan& plan) {
  const Executor ex(f.graph, f.params);
  const std::uint64_t before = detail::parallel_runs();
  auto rows = ex.execute_rows_parallel_safe(plan);
  ParallelRun out;
  // Set before the error check, so a failed run also reports whether it was split.
  out.parallel = detail::parallel_runs() != before;
  if (!rows) {
    out.error = rows.error().display();
    return out;
  }
  out.lines = shown_lines(project_rows(std::move(*rows)).arrays);
  return out;
}

// Returns the id the store gave the node, which `rel` takes as an end point. Property keys are
// interned first, as the property map is keyed by interned names.
std::uint64_t ReadFixture::node(std::vector<std::string> labels, const Props& props) {
  store::PropertyMap map;
  for (const auto& [k, v] : props) map.insert(store::intern(k), v);
  auto record = graph.try_create_node(std::move(labels), std::move(map));
  if (!record) throw std::runtime_error("node not created");
  return record->id;
}

std::uint64_t ReadFixture::rel(std::uint64_t src, std::uint64_t dst, const std::string& type,
                               const Props& props) {
  store::PropertyMap map;
  for (const auto& [k, v] : props) map.insert(store::intern(k), v);
  auto record = graph.create_relationship(src, dst, type, std::move(map));
  if (!record) throw std::runtime_error("relationship not created");
  return record->id;
}

// Covers a single property. For a relationship index `label` carries the relationship type.
void ReadFixture::index(store::StoredIndexKind kind, const std::string& label,
                        const std::string& key, store::StoredIndexEntity entity) {
  store::IndexRequest request;
  request.kind = kind;
  request.entity = entity;
  request.label = label;
  request.properties = {key};
  auto outcome = graph.register_index_with_recording(std::move(request), false, false);
  if (!outcome) throw std::runtime_error("index not created");
}

void ReadFixture::param(const std::string& name, ZelkValue value) {
  // Setting a name again replaces its value; a plain insert would keep the old one.
  params.insert_or_assign(name, std::move(value));
}

// Statistics are read on every call and nothing is cached, so a statement run again after the
// graph has changed is planned afresh.
compiler::CompiledQuery ReadFixture::compile(const std::string& text) const {
  auto document = parser::parse_query(text);
  if (!document) throw std::runtime_error("does not parse: " + text);
  analyzer::Analyzer analyzer;
  auto resolved = analyzer.analyze(*document);
  if (!resolved) {
    throw std::runtime_error("does not analyze: " + text + ": " + resolved.error().display());
  }
  return compiler::Compiler::compile(*resolved, graph.graph_stats());
}

// Only execution errors are in the returned value; a statement that does not parse or analyze
// throws out of `compile`.
std::expected<std::vector<Row>, ExecutorError> ReadFixture::rows(const std::string& text) const {
  const compiler::CompiledQuery query = compile(text);
  const Executor executor(graph, params, deadline);
  return execute_compiled(executor, query);
}

std::vector<std::string> ReadFixture::lines(const std::string& text) const {
  auto result = rows(text);
  if (!result) {
    // The statement is compiled a second time because `rows` does not hand back its plan. The
    // failure is not fatal, so the test goes on with the error line returned below.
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

// An error comes back as the only column name and does not fail the test by itself, unlike in
// `lines`.
std::vector<std::string> ReadFixture::columns(const std::string& text) const {
  auto result = rows(text);
  if (!result) return {"error: " + result.error().display()};
  return project_rows(std::move(*result)).arrays.columns;
}

// Meant for errors raised while running, such as a division by zero. Parse and analysis failures
// throw before there is a result to look at.
std::string ReadFixture::error(const std::string& text) const {
  auto result = rows(text);
  return result ? std::string() : result.error().display();
}

// Operators are numbered by their position in `ops`, the same numbering `plan.root` uses, so the
// last line points at one of the lines above it.
std::string plan_outline(const compiler::PhysicalPlan& plan) {
  std::string out;
  for (std::size_t i = 0; i < plan.ops.size(); ++i) {
    out += std::to_string(i) + " " + compiler::debug_text(plan.ops[i]) + "\n";
  }
  out += "root " + std::to_string(plan.root) + "\n";
  return out;
}

}  // namespace zelk::executor::test
