#include <gtest/gtest.h>

#include <string>

#include "small_stack.hpp"
#include "test_support.hpp"

namespace zelk::analyzer {
namespace {

// NOT NOT ... NOT x, `depth` levels of syntax tree, built by hand.
ast::Expr deep_not(std::size_t depth) {
  ast::Expr e(ast::Variable{"x", {}});
  for (std::size_t i = 0; i < depth; ++i) e = ast::Expr::Unary{ast::UnaryOp::Not, std::move(e), {}};
  return e;
}

// [[[...[x]...]]], built by hand.
ast::Expr deep_list(std::size_t depth) {
  ast::Expr e(ast::Variable{"x", {}});
  for (std::size_t i = 0; i < depth; ++i) {
    std::vector<ast::Expr> items;
    items.push_back(std::move(e));
    e = ast::Expr::List{std::move(items), {}};
  }
  return e;
}

TEST(ExpressionDepth, TooDeepFailsWithAClearError) {
  Analyzer a;
  testing::bind(a, "x");
  auto ok = a.analyze_expr(deep_not(kMaxExpressionDepth - 1));
  EXPECT_TRUE(ok) << ok.error().display();
  auto r = a.analyze_expr(deep_not(kMaxExpressionDepth));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unsupported feature: expressions nested more than 3000 levels deep");
  // The analyzer's depth count came back down: a shallow expression passes.
  EXPECT_TRUE(a.analyze_expr(deep_not(10)));
  EXPECT_EQ(a.scopes().depth(), 1u);
}

TEST(ExpressionDepth, ParserChainsPastTheLimitFail) {
  // A flat chain of additions parses into a left-deep tree as deep as it is
  // long; the analysis stops at the limit instead of recursing on.
  std::string text = "x";
  for (int i = 0; i < 5000; ++i) text += " + 1";
  Analyzer a;
  testing::bind(a, "x");
  auto r = a.analyze_expr(testing::parse_expr(text));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "unsupported feature: expressions nested more than 3000 levels deep");
}

TEST(ExpressionDepth, SmallStackFailsCleanly) {
  // On a 128 KiB stack even the allowed depth does not fit: the analysis
  // stops with an error before the stack runs out, and the deep input and
  // the partial results are released without deep recursion.
  std::string message;
  bool shallow_ok = false;
  testing::run_on_small_stack(128 * 1024, [&] {
    Analyzer a;
    testing::bind(a, "x");
    auto r = a.analyze_expr(deep_list(kMaxExpressionDepth - 1));
    if (!r) message = r.error().display();
    shallow_ok = a.analyze_expr(deep_list(20)).has_value();
    ast::Expr huge = deep_not(200000);
    auto h = a.analyze_expr(huge);
    if (h) message = "huge tree analyzed";
  });
  EXPECT_EQ(message,
            "unsupported feature: expressions nested too deeply for the calling thread's stack");
  EXPECT_TRUE(shallow_ok);
}

}  // namespace
}  // namespace zelk::analyzer
