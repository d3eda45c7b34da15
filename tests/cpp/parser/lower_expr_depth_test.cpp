// Deeply nested expressions: the lowering recurses once per nesting level
// of the text, and a level costs it less stack than it cost the parser, so
// whatever the parser accepted on a thread is lowered on that thread.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lower_expr_support.hpp"

namespace zelk::parser::testing {
namespace {

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

struct NestedForm {
  const char* name;
  std::function<std::string(int)> make;
};

const std::vector<NestedForm>& nested_forms() {
  static const std::vector<NestedForm> forms = {
      {"parentheses", [](int n) { return "RETURN " + repeat("(", n) + "1" + repeat(")", n); }},
      {"sums of parentheses", [](int n) { return "RETURN " + repeat("1 + (", n) + "1" + repeat(")", n); }},
      {"signs", [](int n) { return "RETURN " + repeat("-(", n) + "1" + repeat(")", n); }},
      {"lists", [](int n) { return "RETURN " + repeat("[", n) + repeat("]", n); }},
      {"maps", [](int n) { return "RETURN " + repeat("{a: ", n) + "1" + repeat("}", n); }},
      {"casts", [](int n) { return "RETURN " + repeat("CAST(", n) + "1" + repeat(" AS INTEGER)", n); }},
      {"bare casts", [](int n) { return "RETURN " + repeat("(", n) + "x" + repeat(" AS INTEGER)", n); }},
      {"subscripts", [](int n) { return "RETURN " + repeat("a[", n) + "0" + repeat("]", n); }},
      {"slices", [](int n) { return "RETURN " + repeat("a[1..", n) + "2" + repeat("]", n); }},
      {"calls", [](int n) { return "RETURN " + repeat("f(", n) + repeat(")", n); }},
      {"generic case", [](int n) { return "RETURN " + repeat("CASE WHEN ", n) + "c" + repeat(" THEN 1 END", n); }},
      {"simple case", [](int n) { return "RETURN " + repeat("CASE ", n) + "c" + repeat(" WHEN 1 THEN 1 END", n); }},
      {"projections", [](int n) { return "RETURN " + repeat("n{k: ", n) + "1" + repeat("}", n); }},
      {"list types", [](int n) { return "RETURN x::" + repeat("LIST<", n) + "INTEGER" + repeat(">", n); }},
      {"reduce", [](int n) { return "RETURN " + repeat("reduce(a = 0, x IN l | ", n) + "1" + repeat(")", n); }},
      {"list predicates", [](int n) { return "RETURN " + repeat("any(x IN l WHERE ", n) + "1" + repeat(")", n); }},
      {"comprehensions", [](int n) { return "RETURN " + repeat("[x IN l | ", n) + "1" + repeat("]", n); }},
      {"comparisons", [](int n) { return "RETURN " + repeat("a < (", n) + "1" + repeat(")", n); }},
      {"negations", [](int n) { return "RETURN " + repeat("NOT (", n) + "1" + repeat(")", n); }},
  };
  return forms;
}

// The outermost expression of a statement.
Node outer_expression(const peg::ParseTree& tree) { return find_rule(tree.root(), Rule::expression).value(); }

// On a thread whose stack runs out long before the nesting limit, find the
// deepest nesting of each form that the parser accepts there, then lower it
// on the same thread, from the same depth of stack.
TEST(LowerExprDepth, WhatTheParserAcceptsOnAThreadIsLoweredThere) {
  constexpr std::size_t kStack = 512 * 1024;
  std::vector<std::string> failures;
  run_with_stack(kStack, [&] {
    for (const NestedForm& form : nested_forms()) {
      int low = 1;
      int high = static_cast<int>(kMaxNestingDepth);
      if (!parse(form.make(low))) {
        failures.push_back(std::string(form.name) + ": does not parse");
        continue;
      }
      while (low < high) {
        const int mid = low + (high - low + 1) / 2;
        if (parse(form.make(mid))) {
          low = mid;
        } else {
          high = mid - 1;
        }
      }
      const std::string text = form.make(low);
      auto tree = parse(text);
      auto lowered = lower_expression(outer_expression(*tree));
      if (!lowered) failures.push_back(std::string(form.name) + ": " + lowered.error().message);
    }
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

// At the nesting limit, on a large stack, every form lowers to the tree
// written.
TEST(LowerExprDepth, NestingAtTheLimitLowers) {
  run_with_stack(256u << 20, [] {
    const int depth = static_cast<int>(kMaxNestingDepth) - 3;
    const std::string sum_text = "RETURN " + repeat("1 + (", depth) + "x" + repeat(")", depth);
    auto sums = parse(sum_text);
    ASSERT_TRUE(sums);
    auto e = lower_expression(outer_expression(*sums));
    ASSERT_TRUE(e);
    int adds = 0;
    const ast::Expr* at = &*e;
    while (const auto* b = at->get_if<ast::Expr::Binary>()) {
      ++adds;
      at = b->rhs.get();
    }
    EXPECT_EQ(adds, depth);
    EXPECT_EQ(sexpr(*at), "x");

    const std::string text = "RETURN x::" + repeat("LIST<", depth) + "INTEGER" + repeat(">", depth);
    auto types = parse(text);
    ASSERT_TRUE(types);
    auto cast = lower_expression(outer_expression(*types));
    ASSERT_TRUE(cast);
    const ast::LiteralTypeExpr* type = &std::get<ast::Expr::TypeCast>(cast->node).target;
    int lists = 0;
    while (const auto* list = type->get_if<ast::LiteralTypeExpr::List>()) {
      // Each level spans from its LIST to the end of its closing bracket.
      EXPECT_EQ(list->span, (Span{10 + 5 * static_cast<std::uint64_t>(lists), text.size() - lists}));
      type = list->inner.get();
      ++lists;
    }
    EXPECT_EQ(lists, depth);
    EXPECT_EQ(sexpr(*type), "INTEGER");
  });
}

}  // namespace
}  // namespace zelk::parser::testing
