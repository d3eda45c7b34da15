#include "executor/eval/subquery_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/test_util.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {
namespace {

using namespace test;  // NOLINT: the expression builders
using analyzer::ResolvedPattern;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;
using E = ResolvedExpr;

struct SubqueryCacheTest : EvalFixture, ::testing::Test {
  void TearDown() override {
    clear_eval_tripped();
    clear_eval_error();
  }
  void add_c() { ASSERT_TRUE(graph.try_create_node({"C"}, {})); }
  // [(v:C) | 1], or EXISTS { (v:C) }, with `v` at VarId(5).
  static ResolvedPattern c_nodes() {
    ResolvedPattern p;
    p.parts.push_back(ResolvedPatternPart{
        std::nullopt, ResolvedPatternElement::Node{VarId(5), {{"C"}}, std::nullopt}});
    return p;
  }
  static E comprehension(bool independent, E map_expr = lit(1)) {
    E::PatternComprehension c{c_nodes(), nullptr, std::move(map_expr), {VarId(5)}};
    c.row_independent = independent;
    return c;
  }
  static E exists(bool independent) {
    E::ExistsSubquery x{c_nodes(), nullptr, {VarId(5)}};
    x.row_independent = independent;
    return x;
  }
  std::size_t size_of(const E& e, const EvalContext& c) {
    const ZelkValue v = eval_expr(e, Row(), c);
    return v.is_list() ? v.as_list().size() : 99;
  }
};

// With a cache, a row-independent subquery is evaluated once: a later row
// gets the kept value (here made visible by changing the graph in between,
// which no holder of a cache does). Without a cache, or when the subquery
// depends on the row, every evaluation runs it.
TEST_F(SubqueryCacheTest, KeepsTheValueOfARowIndependentSubquery) {
  add_c();
  SubqueryCache cache;
  EvalContext kept{graph, params, &cache};
  const E independent = comprehension(true);
  const E dependent = comprehension(false);
  const E there = exists(true);
  EXPECT_EQ(size_of(independent, kept), 1u);
  EXPECT_EQ(eval_expr(there, Row(), kept), ZelkValue(true));
  EXPECT_EQ(size_of(dependent, kept), 1u);
  EXPECT_EQ(cache.size(), 2u);
  add_c();
  EXPECT_EQ(size_of(independent, kept), 1u);
  EXPECT_EQ(size_of(dependent, kept), 2u);
  EXPECT_EQ(size_of(independent, ctx()), 2u);
  // Lent in place to a builtin that reads its argument (size of COUNT { }).
  const E counted = E::Function{*analyzer::builtins_meta::resolve_function("size"), false,
                                {comprehension(true)}};
  EXPECT_EQ(eval_expr(counted, Row(), kept), ZelkValue(2));
  add_c();
  EXPECT_EQ(eval_expr(counted, Row(), kept), ZelkValue(2));
  EXPECT_EQ(eval_expr(counted, Row(), ctx()), ZelkValue(3));
}

// An evaluation that records an error, or meets a tripped deadline, keeps
// nothing: the next row runs the subquery again and fails as it did.
TEST_F(SubqueryCacheTest, KeepsNothingFromAFailedEvaluation) {
  add_c();
  SubqueryCache cache;
  EvalContext kept{graph, params, &cache};
  const E failing = comprehension(true, bin(lit(1), BinaryOp::Div, lit(0)));
  for (int i = 0; i < 2; ++i) {
    auto r = eval_expr_result(failing, Row(), kept);
    EXPECT_FALSE(r);
  }
  EXPECT_EQ(cache.size(), 0u);

  // A message already pending from an earlier part of the expression: the
  // value is given but not kept, and the message stays.
  const E fine = comprehension(true);
  set_eval_error("earlier");
  EXPECT_EQ(size_of(fine, kept), 1u);
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(take_eval_error(), std::optional<std::string>("earlier"));

  set_eval_tripped();
  EXPECT_EQ(eval_expr(fine, Row(), kept), ZelkValue());
  EXPECT_EQ(cache.size(), 0u);
  clear_eval_tripped();
  EXPECT_EQ(size_of(fine, kept), 1u);
  EXPECT_EQ(cache.size(), 1u);
}

// The caches of one parallel run share what they keep: a cache meeting a
// subquery that another already kept takes the value without evaluating it;
// a value whose evaluation failed is not published.
TEST(SubqueryCacheShared, ACacheTakesWhatAnotherPublished) {
  auto shared = std::make_shared<SubqueryCache::Shared>();
  SubqueryCache first;
  SubqueryCache second;
  first.share(shared);
  second.share(shared);
  int evaluations = 0;
  const int key = 0;
  const auto evaluate = [&] {
    ++evaluations;
    return ZelkValue(7);
  };
  EXPECT_EQ(first.value(&key, evaluate), ZelkValue(7));
  EXPECT_EQ(second.value(&key, evaluate), ZelkValue(7));
  EXPECT_EQ(second.value(&key, evaluate), ZelkValue(7));
  EXPECT_EQ(evaluations, 1);
  ASSERT_NE(second.find(&key), nullptr);

  const int failing = 0;
  const auto fail = [&] {
    ++evaluations;
    set_eval_error("boom");
    return ZelkValue();
  };
  EXPECT_EQ(first.value(&failing, fail), ZelkValue());
  clear_eval_error();
  EXPECT_EQ(second.value(&failing, fail), ZelkValue());
  clear_eval_error();
  EXPECT_EQ(evaluations, 3);
  EXPECT_EQ(shared->get(&failing), std::nullopt);
}

}  // namespace
}  // namespace zelk::executor
