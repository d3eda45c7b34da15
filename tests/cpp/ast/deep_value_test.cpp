// Syntax trees are values: a copy is deep and independent, and trees of any
// depth are copied, printed and released without deep native recursion.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include <utility>

#include "ast/ast.hpp"
#include "ast/tree_builders.hpp"

namespace zelk::ast {
namespace {

using namespace zelk::ast::testing;

constexpr int kDepth = 100000;

// Runs fn on a thread with a 512 KiB stack, far too small for one native
// frame per level of a 100,000-deep tree: a recursive copy, print or release
// would overflow it.
void run_on_small_stack(const std::function<void()>& fn) {
  struct Call {
    const std::function<void()>* fn;
    std::exception_ptr error;
  } call{&fn, nullptr};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 512 * 1024), 0);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    auto* c = static_cast<Call*>(arg);
    try {
      (*c->fn)();
    } catch (...) {
      c->error = std::current_exception();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, entry, &call), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  if (call.error) std::rethrow_exception(call.error);
}

// Copies a deep tree, checks the copy prints like the original, and lets
// both go.
template <class T>
void copy_print_release(T tree) {
  T copy(tree);
  std::string original_text = debug_text(tree);
  EXPECT_EQ(debug_text(copy), original_text);
  T assigned;
  assigned = copy;
  EXPECT_EQ(debug_text(assigned).size(), original_text.size());
  T moved(std::move(copy));
  EXPECT_EQ(debug_text(moved).size(), original_text.size());
}

TEST(DeepTree, LeftFoldedBinaryChain) {
  // What 100,000 additions in a row lower to: a chain of Binary as deep as it
  // is long, although the grammar nests nothing.
  run_on_small_stack([] {
    Expr e = I(1, 0, 1);
    for (int i = 0; i < kDepth; ++i) e = Expr::Binary{std::move(e), BinaryOp::Add, I(1, 0, 1), S(0, 1)};
    EXPECT_TRUE(debug_text(e).starts_with("Binary { lhs: Binary { lhs: "));
    copy_print_release(std::move(e));
  });
}

TEST(DeepTree, EveryCompoundExpressionKind) {
  // Each level wraps the previous one in another kind of expression, so every
  // owning member of Expr carries the depth once in a while.
  run_on_small_stack([] {
    // Initializer lists copy their elements, so the lists below are built
    // by moving into them.
    auto items = [](Expr a, Expr b) {
      std::vector<Expr> v;
      v.push_back(std::move(a));
      v.push_back(std::move(b));
      return v;
    };
    auto one = [](auto value) {
      std::vector<decltype(value)> v;
      v.push_back(std::move(value));
      return v;
    };
    Expr e = X();
    for (int i = 0; i < kDepth; ++i) {
      Span s = S(0, 1);
      switch (i % 16) {
        case 0: e = Expr::List{items(X(), std::move(e)), s}; break;
        case 1: e = Expr::Map{one(std::pair<std::string, Expr>("k", std::move(e))), s}; break;
        case 2: e = Expr::Property{std::move(e), "k", s}; break;
        case 3: e = Expr::Unary{UnaryOp::Not, std::move(e), s}; break;
        case 4: e = Expr::FunctionCall{{"f"}, false, one(std::move(e)), s}; break;
        case 5: e = Expr::TypeCast{std::move(e), LiteralTypeExpr::Named{"STRING", s}, false, s}; break;
        case 6: e = Expr::Case{X(), one(std::pair<Expr, Expr>(X(), std::move(e))), X(), s}; break;
        case 7: e = Expr::ListPredicate{ListPredicateKind::Any, V("v", 0, 1), X(), std::move(e), s}; break;
        case 8: e = Expr::ListComprehension{V("v", 0, 1), X(), std::move(e), X(), s}; break;
        case 9: e = Expr::Reduce{V("a", 0, 1), X(), V("v", 0, 1), X(), std::move(e), s}; break;
        case 10:
          e = Expr::MapProjection{
              X(), one(MapProjectionSelector(MapProjectionSelector::Literal{"k", std::move(e)})), s};
          break;
        case 11: e = Expr::Index{X(), std::move(e), s}; break;
        case 12: e = Expr::Slice{X(), std::move(e), nullptr, s}; break;
        case 13: {
          Pattern p = P();
          p.parts[0].element.get_if<PatternElement::NodeChain>()->head.properties = std::move(e);
          e = Expr::ExistsSubquery{std::move(p), X(), s};
          break;
        }
        case 14: {
          RelationshipDetail detail;
          detail.properties = std::move(e);
          PatternElement::NodeChain chain{N(), {}, s};
          chain.chain.push_back(
              PatternElementChain{RelationshipPattern{Direction::Right, std::move(detail), s}, N(), s});
          e = Expr::PatternComprehension{PatternElement(std::move(chain)), nullptr, X(), s, std::nullopt};
          break;
        }
        default: e = Expr::Binary{std::move(e), BinaryOp::Or, X(), s}; break;
      }
    }
    copy_print_release(std::move(e));
  });
}

TEST(DeepTree, NestedPatternElementsAndTypes) {
  run_on_small_stack([] {
    PatternElement element = E();
    LiteralTypeExpr type = LiteralTypeExpr::Named{"INTEGER", S(0, 1)};
    PropertyTypeTerm term = PropertyTypeTerm::Scalar{ConstraintScalarType::Integer};
    for (int i = 0; i < kDepth; ++i) {
      if (i % 2 == 0) {
        element = PatternElement::Parenthesized{std::move(element), S(0, 1)};
      } else {
        element = PatternElement::ShortestPath{false, std::move(element), S(0, 1)};
      }
      type = LiteralTypeExpr::List{std::move(type), S(0, 1)};
      term = PropertyTypeTerm::List{std::move(term), true};
    }
    copy_print_release(std::move(element));
    copy_print_release(std::move(type));
    copy_print_release(std::move(term));
  });
}

TEST(DeepTree, NestedSubqueriesAndForeach) {
  run_on_small_stack([] {
    // CALL { CALL { ... RETURN x } } 100,000 deep, inside a document.
    RegularQuery query{return_x_query(), {}, S(0, 8)};
    for (int i = 0; i < kDepth; ++i) {
      SinglePartQuery outer;
      outer.reading_clauses.push_back(ReadingClause::CallSubquery{std::move(query), S(0, 1)});
      outer.span = S(0, 1);
      query = RegularQuery{std::move(outer), {}, S(0, 1)};
    }
    copy_print_release(Document{Query{std::move(query)}});

    // FOREACH (x IN l | FOREACH (...)) 100,000 deep.
    UpdatingClause clause = UpdatingClause::Create{P(), S(0, 1)};
    for (int i = 0; i < kDepth; ++i) {
      std::vector<UpdatingClause> body;
      body.push_back(std::move(clause));
      clause = UpdatingClause::Foreach{V("v", 0, 1), X(), std::move(body), S(0, 1)};
    }
    copy_print_release(std::move(clause));
  });
}

TEST(DeepTree, WideTreesToo) {
  // A list of 100,000 nested pairs: wide and deep at once.
  run_on_small_stack([] {
    Expr::List wide{{}, S(0, 1)};
    for (int i = 0; i < kDepth; ++i) wide.items.push_back(Expr::List{{X(), I(i, 0, 1)}, S(0, 1)});
    copy_print_release(Expr(std::move(wide)));
  });
}

// A document touching most record kinds, for the independence checks.
Document sample_document() {
  SinglePartQuery q;
  NodePattern node = N();
  node.labels = {{"A", "B"}, {"C"}};
  node.properties = Expr::Map{{{"k", I(7, 0, 1)}}, S(0, 1)};
  q.reading_clauses.push_back(
      ReadingClause::Match{false, Pattern{{PatternPart{V("p", 0, 1), PatternElement::NodeChain{node, {}, S(0, 3)}, S(0, 3)}}, S(0, 3)},
                           Expr::Binary{X(), BinaryOp::Gt, I(30, 0, 2), S(0, 6)}, S(0, 20)});
  q.updating_clauses.push_back(UpdatingClause::Foreach{
      V("v", 0, 1), Expr::List{{I(1, 0, 1)}, S(0, 3)},
      {UpdatingClause{Set{{SetItem::SetProperty{Expr::Property{X(), "a", S(0, 3)}, I(9, 0, 1), S(0, 7)}}, S(0, 7)}}},
      S(0, 30)});
  q.return_clause = Return{body_x_projection(), S(0, 8)};
  q.span = S(0, 40);
  return Document{Query{RegularQuery{std::move(q), {}, S(0, 40)}}};
}

TEST(DeepCopy, CopyIsIndependentOfTheOriginal) {
  Document original = sample_document();
  const std::string before = debug_text(original);
  Document copy = original;
  ASSERT_EQ(debug_text(copy), before);

  auto& regular = std::get<RegularQuery>(std::get<Query>(copy.node).node);
  auto& single = std::get<SinglePartQuery>(regular.first.node);
  auto& match = std::get<ReadingClause::Match>(single.reading_clauses[0].node);
  // A literal deep in a WHERE predicate.
  std::get<Expr::Integer>(match.where_->get_if<Expr::Binary>()->rhs->node).value = 31;
  // Labels and the property map of a node pattern.
  auto& head = match.pattern.parts[0].element.get_if<PatternElement::NodeChain>()->head;
  head.labels[0].push_back("Z");
  *head.properties = Expr::Null{S(0, 1)};
  // A SET value inside a FOREACH body, and the FOREACH list.
  auto& foreach = std::get<UpdatingClause::Foreach>(single.updating_clauses[0].node);
  std::get<SetItem::SetProperty>(std::get<Set>(foreach.body[0].node).items[0].node).value = I(10, 0, 1);
  foreach.list = X();
  single.return_clause.reset();

  EXPECT_EQ(debug_text(original), before);
  EXPECT_NE(debug_text(copy), before);

  // Releasing the copy leaves the original whole, and the other way round.
  Document second = original;
  copy = Document{};
  EXPECT_EQ(debug_text(original), before);
  original = Document{};
  EXPECT_EQ(debug_text(second), before);
}

TEST(DeepCopy, ManyThreadsCopyOneSharedTree) {
  // A finished tree is read by many threads at once (the plan cache shares
  // it); copying and printing only read it.
  const Document shared = sample_document();
  const std::string text = debug_text(shared);
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        Document copy = shared;
        if (debug_text(copy) != text) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

TEST(DeepCopy, AssigningFromOwnDescendant) {
  // e = child of e, by copy and by move: the child is taken before the old
  // content is released.
  Expr e = Expr::Binary{Expr::Unary{UnaryOp::Neg, I(5, 1, 2), S(0, 2)}, BinaryOp::Add, X(), S(0, 6)};
  const Expr& lhs = *e.get_if<Expr::Binary>()->lhs;
  e = lhs;
  EXPECT_EQ(debug_text(e), "Unary { op: Neg, expr: " + IT(5, 1, 2) + ", span: " + ST(0, 2) + " }");
  e = std::move(*e.get_if<Expr::Unary>()->expr);
  EXPECT_EQ(debug_text(e), IT(5, 1, 2));

  PatternElement element = PatternElement::Parenthesized{E(), S(0, 5)};
  element = std::move(*element.get_if<PatternElement::Parenthesized>()->element);
  EXPECT_EQ(debug_text(element), ET());

  Box<Expr> box = Expr::Property{X(), "k", S(0, 3)};
  box = std::move(box->get_if<Expr::Property>()->expr);
  EXPECT_EQ(debug_text(*box), XT());
}

TEST(Records, SpansAndAlternatives) {
  Expr variable = Expr(V("n", 4, 5));
  EXPECT_EQ(variable.span(), S(4, 5));
  EXPECT_TRUE(variable.is<Expr::Variable>());
  EXPECT_EQ(variable.get_if<Expr::Integer>(), nullptr);
  Expr binary = Expr::Binary{X(), BinaryOp::Eq, I(1, 4, 5), S(0, 5)};
  EXPECT_EQ(binary.span(), S(0, 5));
  EXPECT_EQ(binary.get_if<Expr::Binary>()->op, BinaryOp::Eq);
  EXPECT_EQ(Expr().span(), S(0, 0));
  Expr taken = std::move(binary);
  EXPECT_TRUE(binary.is<Expr::Variable>());  // NOLINT: a moved-from record is left empty
  EXPECT_TRUE(taken.is<Expr::Binary>());

  EXPECT_EQ(PatternElement(PatternElement::ShortestPath{true, E(), S(2, 9)}).span(), S(2, 9));
  EXPECT_EQ(LiteralTypeExpr(LiteralTypeExpr::Vector{"INTEGER8", 4, S(3, 8)}).span(), S(3, 8));
  EXPECT_EQ(ReadingClause(ReadingClause::Unwind{X(), V("i", 10, 11), S(0, 11)}).span(), S(0, 11));
  EXPECT_EQ(UpdatingClause(Set{{}, S(1, 4)}).span(), S(1, 4));

  // The variant names stand for the records they hold.
  static_assert(std::is_same_v<SingleQuery::SinglePart, SinglePartQuery>);
  static_assert(std::is_same_v<Query::Regular, RegularQuery>);
  static_assert(std::is_same_v<StandaloneProcedure::Invocation, ProcedureInvocation>);
  static_assert(std::is_same_v<UpdatingClause::Set, Set>);
  static_assert(std::is_same_v<Document::Query, Query>);
}

}  // namespace
}  // namespace zelk::ast
