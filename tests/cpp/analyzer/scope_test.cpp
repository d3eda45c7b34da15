#include <gtest/gtest.h>

#include "analyzer/analyzer.hpp"
#include "analyzer/scope.hpp"
#include "test_support.hpp"

namespace zelk::analyzer {
namespace {

TEST(ScopeStack, ShadowingPopAndListing) {
  ScopeStack s;
  EXPECT_EQ(s.depth(), 1u);
  s.declare("a", VarId(0));
  s.push();
  s.declare("a", VarId(1));
  s.declare("b", VarId(2));
  EXPECT_EQ(s.resolve("a"), VarId(1));
  const Bindings listed = s.visible_bindings();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed.begin()->first, "a");
  EXPECT_EQ(listed.begin()->second, VarId(1));
  EXPECT_EQ(std::next(listed.begin())->first, "b");
  s.pop();
  EXPECT_EQ(s.resolve("a"), VarId(0));
  EXPECT_FALSE(s.resolve("b"));
  // The listing was a copy.
  EXPECT_EQ(listed.size(), 2u);
  // declare replaces a binding of the innermost scope.
  s.declare("a", VarId(5));
  EXPECT_EQ(s.resolve("a"), VarId(5));
  // pop on the base scope empties it and keeps it.
  s.pop();
  EXPECT_EQ(s.depth(), 1u);
  EXPECT_FALSE(s.resolve("a"));
  s.push();
  s.push();
  s.declare("x", VarId(1));
  s.clear();
  EXPECT_EQ(s.depth(), 1u);
  EXPECT_FALSE(s.resolve("x"));
  // Names are case-sensitive.
  s.declare("x", VarId(2));
  EXPECT_FALSE(s.resolve("X"));
}

TEST(AnalyzerScopes, FreshVariablesReplaceAndChildScopes) {
  Analyzer a;
  const VarId x = testing::bind(a, "x");
  a.scopes().push();
  auto dup = a.declare_fresh_variable("x");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().display(), "duplicate variable `x` in the same scope");
  auto y = a.declare_fresh_variable("y");
  ASSERT_TRUE(y);
  EXPECT_EQ(*y, VarId(1));
  EXPECT_EQ(a.var_id_counter(), 2u);

  a.replace_scope(Bindings{{"k", VarId(7)}, {"x", x}});
  EXPECT_EQ(a.scopes().depth(), 1u);
  EXPECT_FALSE(a.scopes().resolve("y"));
  EXPECT_EQ(a.scopes().resolve("k"), VarId(7));

  // with_child_scope declares both names, the second winning on a clash,
  // and pops on success and on failure alike.
  auto ok = a.with_child_scope("k", VarId(8), "k", VarId(9), testing::parse_expr("k"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(debug_text(*ok), "Variable(VarId(9))");
  auto fail = a.with_child_scope("p", VarId(10), "q", VarId(11), testing::parse_expr("nope"));
  ASSERT_FALSE(fail);
  EXPECT_EQ(a.scopes().depth(), 1u);
  EXPECT_EQ(a.scopes().resolve("k"), VarId(7));
  EXPECT_FALSE(a.scopes().resolve("p"));
}

}  // namespace
}  // namespace zelk::analyzer
