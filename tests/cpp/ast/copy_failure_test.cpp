// A copy that runs out of memory part way throws std::bad_alloc, leaks
// nothing (the sanitizer build checks) and leaves the source and the thread
// able to copy again.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ast/ast.hpp"
#include "ast/tree_builders.hpp"
#include "replaced_new.hpp"

namespace {

// Allocations left before operator new fails; negative means never fail.
// Counted per thread so other threads of the test binary are not disturbed.
thread_local long t_allocations_left = -1;
thread_local long t_allocations_seen = 0;

}  // namespace

void zelk::test::on_allocation(std::size_t) {
  ++t_allocations_seen;
  if (t_allocations_left == 0) throw std::bad_alloc();
  if (t_allocations_left > 0) --t_allocations_left;
}

namespace zelk::ast {
namespace {

using namespace zelk::ast::testing;

// A tree that nests every unbounded record a few times over.
Document sample_tree() {
  Expr e = X();
  for (int i = 0; i < 40; ++i) {
    std::vector<Expr> items;
    items.push_back(std::move(e));
    items.push_back(Expr::String{"a string long enough to allocate", S(0, 1)});
    e = Expr::Binary{Expr::List{std::move(items), S(0, 1)}, BinaryOp::Add,
                     Expr::TypeCast{X(), LiteralTypeExpr::List{LiteralTypeExpr::Named{"INTEGER", S(0, 1)}, S(0, 1)},
                                    false, S(0, 1)},
                     S(0, 1)};
  }
  Pattern pattern = P();
  pattern.parts[0].element = PatternElement::Parenthesized{pattern.parts[0].element, S(0, 1)};
  SinglePartQuery inner = return_x_query();
  SinglePartQuery q;
  q.reading_clauses.push_back(ReadingClause::Match{false, std::move(pattern), std::move(e), S(0, 1)});
  q.reading_clauses.push_back(ReadingClause::CallSubquery{RegularQuery{std::move(inner), {}, S(0, 1)}, S(0, 1)});
  std::vector<UpdatingClause> body;
  body.push_back(UpdatingClause::Create{P(), S(0, 1)});
  q.updating_clauses.push_back(UpdatingClause::Foreach{V("v", 0, 1), X(), std::move(body), S(0, 1)});
  return Document{Query{RegularQuery{std::move(q), {}, S(0, 1)}}};
}

TEST(CopyFailure, OutOfMemoryAtAnyPointThrowsAndRecovers) {
  if (!zelk::test::replaced_new::kReplaced) GTEST_SKIP() << zelk::test::replaced_new::kNotReplaced;
  const Document source = sample_tree();
  const std::string text = debug_text(source);

  // Warm up the thread's work lists, then count what one copy allocates.
  { Document warm = source; }
  std::optional<Document> counted;
  t_allocations_seen = 0;
  counted.emplace(source);
  const long needed = t_allocations_seen;
  counted.reset();
  ASSERT_GT(needed, 100);

  for (long fail_at = 0; fail_at < needed; fail_at += 7) {
    t_allocations_left = fail_at;
    bool threw = false;
    try {
      Document copy = source;
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    t_allocations_left = -1;
    EXPECT_TRUE(threw) << fail_at;
    Document again = source;
    ASSERT_EQ(debug_text(again), text) << fail_at;
  }
  // Releasing while allocation fails falls back to releasing in place: on a
  // fresh thread the release lists have no room yet, so every attempt to
  // use them fails.
  std::thread([&source] {
    Document copy = source;
    t_allocations_left = 0;
    { Document gone = std::move(copy); }
    t_allocations_left = -1;
  }).join();
  EXPECT_EQ(debug_text(source), text);
}

}  // namespace
}  // namespace zelk::ast
