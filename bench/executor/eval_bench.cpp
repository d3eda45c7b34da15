// Expression evaluation against a hand-written loop over the same stored
// records, and the binary arithmetic operators. Report ratios: the
// machines are shared and noisy.
//
//   BM_Filter_Evaluator   n.age > 30 AND n.name STARTS WITH 'A' through
//                         eval_expr_result, one row rebound per node
//   BM_Filter_HandWritten the same test written directly on the store's
//                         record views
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "executor/eval/binops.hpp"
#include "executor/eval/eval.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor {
namespace {

using analyzer::ResolvedExpr;
using analyzer::VarId;

// The filter benchmarks use 0 to kNodes - 1 directly as node ids, so they rely on a new graph
// numbering its nodes from zero in creation order.
constexpr std::uint64_t kNodes = 1'000'000;

// Built on the first call and kept for the life of the process. Both filter benchmarks call it
// before their timed loop, so neither times the million inserts and both scan the same records.
const store::InMemoryGraph& people() {
  static const store::InMemoryGraph* graph = [] {
    auto* g = new store::InMemoryGraph();
    const store::Name age = store::intern("age");
    const store::Name name = store::intern("name");
    const char* names[] = {"Alice", "Bob", "Anna", "Carl", "Axel", "Dora", "Ada", "Eve"};
    for (std::uint64_t i = 0; i < kNodes; ++i) {
      store::PropertyMap props;
      // Ages run from 0 to 60, and 30 of those 61 values pass the test for more than 30.
      props.insert(age, store::PropertyValue(static_cast<std::int64_t>(i % 61)));
      // The four names at even positions start with A, so half the nodes pass the prefix test.
      // Node 32 is Alice32 aged 32 and passes both tests; node 33 is Bob33 and fails on the name;
      // node 62 is Ada62 but aged 1, and fails on the age. About a quarter pass overall.
      props.insert(name, store::PropertyValue(std::string(names[i % 8]) + std::to_string(i)));
      g->try_create_node({"Person"}, std::move(props));
    }
    return g;
  }();
  return *graph;
}

// Builds the predicate tree by hand, so no parsing or analysis is involved. VarId(0) must be the
// variable that BM_Filter_Evaluator binds in its row.
ResolvedExpr filter_expr() {
  ResolvedExpr n = ResolvedExpr::Variable{VarId(0)};
  ResolvedExpr age_gt = ResolvedExpr::Binary{ResolvedExpr::Property{n, "age"}, analyzer::BinaryOp::Gt,
                                             analyzer::literal_integer(30)};
  ResolvedExpr starts = ResolvedExpr::Binary{ResolvedExpr::Property{n, "name"},
                                             analyzer::BinaryOp::StartsWith,
                                             analyzer::literal_string("A")};
  return ResolvedExpr::Binary{std::move(age_gt), analyzer::BinaryOp::And, std::move(starts)};
}

void BM_Filter_Evaluator(benchmark::State& state) {
  const store::InMemoryGraph& g = people();
  const ParamMap params;
  const EvalContext ctx{g, params};
  const ResolvedExpr expr = filter_expr();
  Row row;
  for (auto _ : state) {
    std::uint64_t passed = 0;
    for (std::uint64_t id = 0; id < kNodes; ++id) {
      row.insert(VarId(0), ZelkValue::node(id));
      auto r = eval_expr_result(expr, row, ctx);
      // An error or a result that is not a boolean, such as null, counts as not passed, as WHERE
      // would treat null. The order matters: r has to hold a value before it is dereferenced.
      passed += r && r->is_bool() && r->as_bool() ? 1 : 0;
    }
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}

void BM_Filter_HandWritten(benchmark::State& state) {
  const store::InMemoryGraph& g = people();
  for (auto _ : state) {
    std::uint64_t passed = 0;
    for (std::uint64_t id = 0; id < kNodes; ++id) {
      auto ok = g.with_node(id, [](const store::NodeRef& node) {
        const store::PropsRef props = node.properties();
        auto age = props.get("age");
        // A missing or non-integer age fails the node. Testing age first means the 31 of 61 ages
        // that fail never reach the name lookup.
        if (!age || age->kind() != store::ValueRef::Kind::Int || age->as_int() <= 30) return false;
        auto name = props.get("name");
        return name && name->kind() == store::ValueRef::Kind::String &&
               name->as_string().starts_with("A");
      });
      // The first test asks whether the node was found, the second what the lambda returned for
      // it.
      passed += ok && *ok ? 1 : 0;
    }
    benchmark::DoNotOptimize(passed);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kNodes));
}

// Operations per timed iteration. The Time column of the benchmarks below therefore covers 1024
// operations; the items rate is the one per operation.
constexpr int kOps = 1024;

// T decides whether the values are integers or floats, which is why callers spell it out. The
// values cycle from base to base + 96, so operands<double>(7.25) stays within 7.25 to 103.25 and
// never yields a zero divisor.
template <class T>
std::vector<ZelkValue> operands(T base) {
  std::vector<ZelkValue> v;
  for (int i = 0; i < kOps; ++i) v.emplace_back(base + static_cast<T>(i % 97));
  return v;
}

// Pairs l[i] with r[i], so both lists need at least kOps elements. They are built as arguments,
// before timing starts.
void arithmetic(benchmark::State& state, BinaryOp op, const std::vector<ZelkValue>& l,
                const std::vector<ZelkValue>& r) {
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) {
      ZelkValue v = eval_binary_ref(op, l[i], r[i]);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOps));
}

void BM_Add_IntInt(benchmark::State& s) { arithmetic(s, BinaryOp::Add, operands<std::int64_t>(1), operands<std::int64_t>(7)); }
void BM_Mul_IntInt(benchmark::State& s) { arithmetic(s, BinaryOp::Mul, operands<std::int64_t>(1), operands<std::int64_t>(7)); }
void BM_Add_FloatFloat(benchmark::State& s) { arithmetic(s, BinaryOp::Add, operands<double>(1.5), operands<double>(7.25)); }
void BM_Mul_IntFloat(benchmark::State& s) { arithmetic(s, BinaryOp::Mul, operands<std::int64_t>(1), operands<double>(7.25)); }
void BM_Div_FloatFloat(benchmark::State& s) { arithmetic(s, BinaryOp::Div, operands<double>(1.5), operands<double>(7.25)); }
// Both lists step together, so each pair compares 1 + k with 7.25 + k and the answer is true
// throughout.
void BM_Lt_IntFloat(benchmark::State& s) { arithmetic(s, BinaryOp::Lt, operands<std::int64_t>(1), operands<double>(7.25)); }

// a + 1 through the evaluator: a variable read and a literal.
void BM_Eval_VarPlusLiteral(benchmark::State& state) {
  const store::InMemoryGraph g;
  const ParamMap params;
  const EvalContext ctx{g, params};
  const ResolvedExpr expr = ResolvedExpr::Binary{ResolvedExpr::Variable{VarId(0)}, analyzer::BinaryOp::Add,
                                                 analyzer::literal_integer(1)};
  Row row;
  // Bound once, since neither the row nor the expression changes: every evaluation computes 41 +
  // 1.
  row.insert(VarId(0), ZelkValue(41));
  for (auto _ : state) {
    for (int i = 0; i < kOps; ++i) {
      ZelkValue v = eval_expr(expr, row, ctx);
      benchmark::DoNotOptimize(v);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kOps));
}

// One iteration here scans a million nodes, hence milliseconds; the operator benchmarks keep the
// default nanoseconds.
BENCHMARK(BM_Filter_Evaluator)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Filter_HandWritten)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Add_IntInt);
BENCHMARK(BM_Mul_IntInt);
BENCHMARK(BM_Add_FloatFloat);
BENCHMARK(BM_Mul_IntFloat);
BENCHMARK(BM_Div_FloatFloat);
BENCHMARK(BM_Lt_IntFloat);
BENCHMARK(BM_Eval_VarPlusLiteral);

}  // namespace
}  // namespace zelk::executor
