// Parse and lowering time of expression-heavy statements.
//
// BM_ParseStatements parses the corpus; BM_LowerExpressions lowers every
// outermost expression of the already parsed statements; BM_ParseAndLower
// does both, as a statement's compilation does. The share of the lowering
// is BM_LowerExpressions over BM_ParseAndLower; "per_statement" is the
// time per statement. BM_LowerAdditionChain lowers a chain of n additions
// (flat in the parse tree, n deep in the syntax tree) and fits the time to
// n: it must stay linear.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "parser/lower/lower.hpp"
#include "parser/parse.hpp"

namespace {

using zelk::parser::peg::Node;
using zelk::parser::peg::Rule;

// Statements whose clauses are mostly expressions: projections, filters,
// list and map work, CASE, casts and calls (no patterns inside expressions).
const std::vector<std::string>& corpus() {
  static const std::vector<std::string> c = {
      "RETURN 1 + 2 * 3 - 4 / 5 % 6 ^ 7 AS arithmetic, -9223372036854775808 AS smallest",
      "UNWIND range(1, 100) AS i RETURN i, i * i AS square, i % 2 = 0 AS even, toString(i) + '!' AS label",
      "WITH $rows AS rows UNWIND rows AS row WITH row WHERE row.age >= 18 AND row.age < 65 AND NOT row.retired "
      "AND row.name STARTS WITH 'A' RETURN row.name AS name, row.age AS age",
      "RETURN [x IN range(0, 100) WHERE x % 3 = 0 | x * x] AS squares, reduce(s = 0, x IN range(1, 10) | s + x) "
      "AS total, any(x IN [1, 2, 3] WHERE x > 2) AS some, all(y IN $ys WHERE y IS NOT NULL) AS every",
      "RETURN CASE $kind WHEN 'a' THEN 1 WHEN 'b' THEN 2 WHEN 'c' THEN 3 ELSE 0 END AS code, CASE WHEN $x > 10 "
      "THEN 'big' WHEN $x > 5 THEN 'medium' ELSE 'small' END AS size, coalesce($y, $z, 'none') AS fallback",
      "RETURN {name: $name, age: $age, tags: ['a', 'b', 'c'], address: {city: 'Paris', zip: '75001', "
      "geo: point({latitude: 48.85, longitude: 2.35})}, scores: [1.5, 2.25, 3.125e2, .5]} AS record",
      "WITH $doc AS d RETURN d.title AS title, d.sections[0].heading AS first, d.sections[1..3] AS middle, "
      "d.sections[-1]{.heading, .*, words: size(split(d.body, ' '))} AS last",
      "RETURN CAST($v AS INTEGER) AS i, TRY_CAST('x' AS FLOAT) AS f, $list::LIST<STRING> AS l, "
      "($vec AS VECTOR<FLOAT32>(3)) AS v, date($d)::STRING AS d, (x AS LOCAL DATETIME) AS ldt",
      "WITH 'The quick brown fox' AS s RETURN toUpper(s) AS up, substring(s, 4, 5) AS part, "
      "s =~ '(?i).*FOX.*' AS has_fox, s CONTAINS 'quick' AS quick, s ENDS WITH 'fox' AS ends, "
      "string.replace(s, 'quick', 'slow') AS slow, list.sort(split(s, ' ')) AS words",
      "UNWIND $events AS e WITH e WHERE e.ts >= datetime($from) AND e.ts < datetime($to) AND (e.kind = 'click' "
      "OR e.kind = 'view' XOR e.bot) RETURN e.user AS user, count(*) AS n, sum(e.value) AS total, "
      "avg(e.value) AS mean, collect(DISTINCT e.page)[..10] AS pages, max(e.ts) - min(e.ts) AS span "
      "ORDER BY total DESC, user SKIP $offset LIMIT $limit",
  };
  return c;
}

// Every expression of a statement that is not inside another one.
std::vector<Node> outer_expressions(Node root) {
  std::vector<Node> found;
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    const Node node = stack.back();
    stack.pop_back();
    if (node.rule() == Rule::expression) {
      found.push_back(node);
      continue;
    }
    for (std::size_t i = node.child_count(); i > 0; --i) stack.push_back(node.child(i - 1));
  }
  return found;
}

struct Parsed {
  zelk::parser::peg::ParseTree tree;
  std::vector<Node> expressions;
};

std::vector<Parsed> parse_corpus(benchmark::State& state) {
  std::vector<Parsed> parsed;
  for (const std::string& text : corpus()) {
    auto tree = zelk::parser::parse(text);
    if (!tree) {
      state.SkipWithError(("does not parse: " + text).c_str());
      return parsed;
    }
    std::vector<Node> expressions = outer_expressions(tree->root());
    for (Node e : expressions) {
      if (!zelk::parser::lower_expression(e)) state.SkipWithError(("does not lower: " + text).c_str());
    }
    parsed.push_back(Parsed{std::move(*tree), std::move(expressions)});
  }
  return parsed;
}

void per_statement(benchmark::State& state) {
  state.counters["per_statement"] = benchmark::Counter(
      static_cast<double>(corpus().size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseStatements(benchmark::State& state) {
  parse_corpus(state);
  for (auto _ : state) {
    for (const std::string& text : corpus()) benchmark::DoNotOptimize(zelk::parser::parse(text));
  }
  per_statement(state);
}
BENCHMARK(BM_ParseStatements)->Unit(benchmark::kMicrosecond);

void BM_LowerExpressions(benchmark::State& state) {
  const std::vector<Parsed> parsed = parse_corpus(state);
  for (auto _ : state) {
    for (const Parsed& p : parsed) {
      for (Node e : p.expressions) benchmark::DoNotOptimize(zelk::parser::lower_expression(e));
    }
  }
  per_statement(state);
}
BENCHMARK(BM_LowerExpressions)->Unit(benchmark::kMicrosecond);

void BM_ParseAndLower(benchmark::State& state) {
  parse_corpus(state);
  for (auto _ : state) {
    for (const std::string& text : corpus()) {
      auto tree = zelk::parser::parse(text);
      for (Node e : outer_expressions(tree->root())) benchmark::DoNotOptimize(zelk::parser::lower_expression(e));
    }
  }
  per_statement(state);
}
BENCHMARK(BM_ParseAndLower)->Unit(benchmark::kMicrosecond);

void BM_LowerAdditionChain(benchmark::State& state) {
  std::string text = "0";
  for (std::int64_t i = 1; i < state.range(0); ++i) text += " + 1";
  auto parsed = zelk::parser::parse_rule(Rule::expression, text);
  if (!parsed) {
    state.SkipWithError("chain does not parse");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(zelk::parser::lower_expression(parsed->tree.root()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LowerAdditionChain)->RangeMultiplier(10)->Range(1000, 100000)->Complexity(benchmark::oN)->Unit(
    benchmark::kMicrosecond);

}  // namespace
