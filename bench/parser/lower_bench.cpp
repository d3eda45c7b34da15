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

#include "corpus/statement_corpus.hpp"
#include "parser/lower/lower.hpp"
#include "parser/parse.hpp"

namespace {

using zelk::parser::peg::Node;
using zelk::parser::peg::Rule;

const std::vector<std::string>& corpus() { return zelk::bench::expression_statements(); }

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
