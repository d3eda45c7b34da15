/*
 * Checks the value or the error text that evaluating an expression tree gives. Trees are put
 * together with small builders and evaluated against a row of variable slots, the fixture's
 * parameters and its graph. An error is recorded beside the value instead of replacing it, so a
 * tree can have a value and still fail: result() reports the recorded error, while eval() hands
 * back the bare value. The error slot and the tripped-deadline flag outlive a single evaluation,
 * which is why tests clear them.
 */
#include "executor/eval/deleted_entities.hpp"
#include "executor/eval/eval.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using namespace test;  // NOLINT: the expression builders
using analyzer::ListPredicateKind;
using analyzer::ResolvedMapSelector;
using E = ResolvedExpr;
// A default-made value is Null, the expected answer wherever an expression has no value but is not
// an error.
const ZelkValue N;

// Builds a call to a builtin from its name. The name must be one builtin_spec finds, because the
// function id is made from the spec it points to.
ResolvedExpr call(std::string_view name, std::vector<ResolvedExpr> args) {
  const analyzer::BuiltinSpec* spec = analyzer::builtins_meta::builtin_spec(name);
  EXPECT_NE(spec, nullptr) << name;
  return E::Function{analyzer::FunctionId::builtin(*spec), false, std::move(args)};
}
// Serves as a tripwire: evaluating it records an error, so a test that puts it in an operand and
// still passes ok() shows that the operand was skipped.
ResolvedExpr div_by_zero() { return bin(lit(1), BinaryOp::Div, lit(0)); }
ResolvedExpr unary(UnaryOp op, ResolvedExpr e) { return E::Unary{op, std::move(e)}; }
ResolvedExpr param(std::string name) { return E::Parameter{std::move(name)}; }

// The evaluator's state is cleared after each test, since a flag left tripped would make the
// evaluations of the next test on this thread report a deadline.
struct Eval : EvalFixture, ::testing::Test {
  void TearDown() override {
    clear_eval_tripped();
    clear_eval_error();
  }
  // The value, asserting that nothing was recorded.
  ZelkValue ok(const ResolvedExpr& e, const Row& row = Row()) {
    auto r = result(e, row);
    EXPECT_TRUE(r) << r.error();
    // A failed evaluation gives Null here, so the caller's comparison can go on without reading an
    // empty result.
    return r ? *r : ZelkValue();
  }
  // The recorded error text. An evaluation that succeeds fails the check here and gives an empty
  // text, so the caller's comparison fails as well.
  std::string error(const ResolvedExpr& e, const Row& row = Row()) {
    auto r = result(e, row);
    EXPECT_FALSE(r);
    return r ? "" : r.error();
  }
};

TEST_F(Eval, VariablesLiteralsAndParameters) {
  Row row;
  row.insert(VarId(1), ZelkValue("v"));
  EXPECT_EQ(ok(var(1), row), ZelkValue("v"));
  // Slot 0 is unbound and slot 40 lies far beyond the one bound slot; both read as Null rather
  // than failing.
  EXPECT_EQ(ok(var(0), row), N);
  EXPECT_EQ(ok(var(40), row), N);
  EXPECT_EQ(ok(analyzer::literal_type_name("INTEGER")), ZelkValue("INTEGER"));
  EXPECT_EQ(ok(litf(1.5)), ZelkValue(1.5));
  params.insert_or_assign("p", ZelkValue(7));
  EXPECT_EQ(ok(param("p")), ZelkValue(7));
  EXPECT_EQ(ok(param("missing")), N);
}

TEST_F(Eval, ShortCircuitAndUnary) {
  EXPECT_EQ(ok(bin(litb(true), BinaryOp::Or, div_by_zero())), ZelkValue(true));
  // A value that is neither boolean nor Null counts as true, so 5 settles the OR and the division
  // is not reached.
  EXPECT_EQ(ok(bin(lit(5), BinaryOp::Or, div_by_zero())), ZelkValue(true));
  EXPECT_EQ(ok(bin(litb(false), BinaryOp::And, div_by_zero())), ZelkValue(false));
  // Null stands for unknown: it gives way when the other side settles the answer, as true does for
  // OR and false for AND, and otherwise the result is Null.
  EXPECT_EQ(ok(bin(null_lit(), BinaryOp::Or, litb(true))), ZelkValue(true));
  EXPECT_EQ(ok(bin(litb(false), BinaryOp::Or, null_lit())), N);
  EXPECT_EQ(ok(bin(null_lit(), BinaryOp::And, litb(false))), ZelkValue(false));
  // A true left side cannot settle an AND, so the right side is evaluated and its error surfaces.
  EXPECT_EQ(error(bin(litb(true), BinaryOp::And, div_by_zero())), "integer division by zero");
  EXPECT_EQ(ok(unary(UnaryOp::Not, null_lit())), N);
  // Zero counts as true like other non-boolean values, so NOT 0 is false.
  EXPECT_EQ(ok(unary(UnaryOp::Not, lit(0))), ZelkValue(false));
  EXPECT_EQ(ok(unary(UnaryOp::Not, lits("a"))), ZelkValue(false));
  EXPECT_EQ(ok(unary(UnaryOp::Not, litb(false))), ZelkValue(true));
  EXPECT_EQ(ok(unary(UnaryOp::Neg, null_lit())), N);
  // Minus on a string is Null without an error, while plus hands its operand back unchanged.
  EXPECT_EQ(ok(unary(UnaryOp::Neg, lits("a"))), N);
  EXPECT_EQ(ok(unary(UnaryOp::Pos, lits("a"))), ZelkValue("a"));
  // The smallest 64-bit integer is -2^63, and its negation 2^63 is one more than the largest.
  EXPECT_EQ(error(unary(UnaryOp::Neg, lit(std::numeric_limits<std::int64_t>::min()))),
            "integer negation overflowed");
  // 0.0 and -0.0 compare equal, so only the sign bit tells them apart. Negating by subtracting
  // from zero would give 0.0 and fail here.
  EXPECT_TRUE(std::signbit(ok(unary(UnaryOp::Neg, litf(0.0))).as_float()));
}

TEST_F(Eval, InReadsTheListInPlace) {
  Row row;
  row.insert(VarId(0), list({1, N}));
  EXPECT_EQ(ok(bin(lit(1), BinaryOp::In, var(0)), row), ZelkValue(true));
  // 2 matches nothing, but the Null in the list might have been it, so the answer is Null and not
  // false.
  EXPECT_EQ(ok(bin(lit(2), BinaryOp::In, var(0)), row), N);
}

// A list of written constants is made once: every evaluation of it, and
// every reader that reads it in place (IN, size, an index), share one list,
// and a write to what is made from it leaves that list as it is.
TEST_F(Eval, AListOfConstantsIsSharedByEveryEvaluation) {
  auto constant = std::make_shared<ast::ConstantList>();
  // The integers 0 to 999 take the indexes equal to their values, "x" lands at 1000 and the Null
  // at 1001, which makes 1002 elements.
  for (std::int64_t i = 0; i < 1000; ++i) constant->push_back(i);
  constant->push_back(std::string_view("x"));
  constant->push_back(std::monostate{});
  const ResolvedExpr l = E::List{{}, constant};
  const ZelkValue a = ok(l);
  const ZelkValue b = ok(l);
  EXPECT_TRUE(shares_payload(a, b));
  ASSERT_EQ(a.get_if<ZelkValue::List>()->size(), 1002u);
  EXPECT_EQ(a.get_if<ZelkValue::List>()->at(1000), ZelkValue("x"));
  EXPECT_EQ(ok(bin(lit(999), BinaryOp::In, l)), ZelkValue(true));
  // The list stops at 999 and ends in a Null, so a miss answers Null.
  EXPECT_EQ(ok(bin(lit(1000), BinaryOp::In, l)), N);
  EXPECT_EQ(ok(call("list.size", {l})), ZelkValue(1002));
  // Counted from the end, -2 is index 1002 - 2 = 1000, where "x" is.
  EXPECT_EQ(ok(E::Index{l, lit(-2)}), ZelkValue("x"));
  // Appending needs a list of its own: written in place, the shared one would grow to 1003 and
  // change what later evaluations read.
  const ZelkValue longer = ok(bin(l, BinaryOp::Add, lit(5)));
  EXPECT_EQ(longer.get_if<ZelkValue::List>()->size(), 1003u);
  const ZelkValue again = ok(l);
  EXPECT_TRUE(shares_payload(again, a));
  EXPECT_EQ(again.get_if<ZelkValue::List>()->size(), 1002u);
}

TEST_F(Eval, CaseForms) {
  // With an operand, a Null operand matches a Null branch, although Null elsewhere makes a
  // comparison unknown.
  E simple = E::Case{null_lit(), {{null_lit(), lit(1)}}, lit(2)};
  EXPECT_EQ(ok(simple), ZelkValue(1));
  // The integer 1 matches the float 1.0, since branches are matched by numeric value and not by
  // kind.
  E simple_int = E::Case{lit(1), {{litf(1.0), lits("one")}}, ast::OptBox<E>()};
  EXPECT_EQ(ok(simple_int), ZelkValue("one"));
  // Without an operand each branch holds a condition. 1 counts as true and takes its branch; a
  // Null condition does not, and with no ELSE the result is Null.
  E generic = E::Case{ast::OptBox<E>(), {{lit(1), lits("a")}}, ast::OptBox<E>()};
  EXPECT_EQ(ok(generic), ZelkValue("a"));
  E generic_null = E::Case{ast::OptBox<E>(), {{null_lit(), lits("a")}}, ast::OptBox<E>()};
  EXPECT_EQ(ok(generic_null), N);
}

TEST_F(Eval, IndexAndSlice) {
  const E l = list_expr({lit(1), lit(2), lit(3)});
  const E l4 = list_expr({lit(1), lit(2), lit(3), lit(4)});
  auto index = [&](E base, E i) { return ok(E::Index{std::move(base), std::move(i)}); };
  // A negative index counts from the end: -1 is 3 - 1 = 2, the last element, while -4 gives -1 and
  // falls outside. Outside the list the answer is Null, not an error.
  EXPECT_EQ(index(l, lit(-1)), ZelkValue(3));
  EXPECT_EQ(index(l, lit(-4)), N);
  EXPECT_EQ(index(l, lit(3)), N);
  // A float is no index, even when it holds a whole number.
  EXPECT_EQ(index(l, litf(1.0)), N);
  EXPECT_EQ(index(E::Map{{{"a", lit(1)}}}, lits("a")), ZelkValue(1));
  EXPECT_EQ(index(E::Map{{{"a", lit(1)}}}, lits("b")), N);
  EXPECT_EQ(index(lits("abc"), lit(0)), N);
  auto slice = [&](E base, ast::OptBox<E> from, ast::OptBox<E> to) {
    return ok(E::Slice{std::move(base), std::move(from), std::move(to)});
  };
  // The start is included and the end is not, so 1 to 3 takes indexes 1 and 2.
  EXPECT_EQ(slice(l4, lit(1), lit(3)), list({2, 3}));
  // nullptr leaves a bound out, so the slice runs to that end of the list. This differs from a
  // bound that evaluates to Null, which makes the whole slice Null.
  EXPECT_EQ(slice(l4, lit(-2), nullptr), list({3, 4}));
  EXPECT_EQ(slice(l4, nullptr, lit(-1)), list({1, 2, 3}));
  EXPECT_EQ(slice(l4, lit(3), lit(1)), list({}));
  EXPECT_EQ(slice(l4, null_lit(), lit(2)), N);
  EXPECT_EQ(slice(l4, lit(1), null_lit()), N);
  // A bound that is neither an integer nor Null acts as if it were left out, so the slice starts
  // at 0.
  EXPECT_EQ(slice(l4, lits("x"), lit(2)), list({1, 2}));
  // Bounds beyond the list are drawn in to its ends: -100 becomes 0 and 100 becomes 4.
  EXPECT_EQ(slice(l4, lit(-100), lit(100)), list({1, 2, 3, 4}));
  EXPECT_EQ(slice(lits("abcd"), lit(1), lit(2)), N);
}

TEST_F(Eval, MapLiteralsAndProjections) {
  // The order in which the keys are written does not matter to the result.
  EXPECT_EQ(ok(E::Map{{{"b", lit(1)}, {"a", lit(2)}}}), map({{"a", 2}, {"b", 1}}));
  auto n = graph.try_create_node({}, props({{"a", 1}, {"x", 2}}));
  Row row;
  row.insert(VarId(0), ZelkValue());
  row.insert(VarId(1), ZelkValue::node(n->id));
  row.insert(VarId(2), ZelkValue::node(9999));
  auto projection = [](std::uint32_t base, std::vector<ResolvedMapSelector> selectors) {
    return E::MapProjection{var(base), std::move(selectors)};
  };
  const ResolvedMapSelector x1 = ResolvedMapSelector::Literal{"x", lit(1)};
  const ResolvedMapSelector dot_a = ResolvedMapSelector::Property{"a"};
  const ResolvedMapSelector all = ResolvedMapSelector::AllProperties{};
  // On a Null base a property selector still adds its key, with Null as the value, and the literal
  // keeps its own.
  EXPECT_EQ(ok(projection(0, {x1, dot_a}), row), map({{"a", N}, {"x", 1}}));
  // Selectors apply from left to right and the later one wins a shared key: x is 1 when the
  // literal comes last and 2 when the node's properties do.
  EXPECT_EQ(ok(projection(1, {all, x1}), row), map({{"a", 1}, {"x", 1}}));
  EXPECT_EQ(ok(projection(1, {x1, all}), row), map({{"a", 1}, {"x", 2}}));
  // Node 9999 is no live node: one the statement deleted. A selector that
  // reads its contents is refused, a literal selector still answers.
  EXPECT_EQ(error(projection(2, {all}), row),
            "cannot read the properties of a node deleted earlier in the statement; read the value "
            "before the DELETE and carry it on with WITH");
  EXPECT_EQ(error(projection(2, {x1, dot_a}), row),
            "cannot read property `a` of a node deleted earlier in the statement; read the value "
            "before the DELETE and carry it on with WITH");
  EXPECT_EQ(ok(projection(2, {x1}), row), map({{"x", 1}}));
}

TEST_F(Eval, ErrorsInsideALargerExpressionStillFail) {
  // [1/0, 2] has a value, but the recorded error fails the evaluation.
  EXPECT_EQ(error(list_expr({div_by_zero(), lit(2)})), "integer division by zero");
  // The error slot is emptied before each evaluation.
  set_eval_error("stale");
  EXPECT_EQ(ok(lit(1)), ZelkValue(1));
}

TEST_F(Eval, ListPredicates) {
  // Slot 5 holds the current element while the predicate runs.
  auto pred = [](ListPredicateKind k, E l, E p) { return E::ListPredicate{k, VarId(5), std::move(l), std::move(p)}; };
  const E gt0 = bin(var(5), BinaryOp::Gt, lit(0));
  const E empty = list_expr({});
  // With no elements nothing can match and nothing can break the rule, so Any and Single are false
  // while All and None are true.
  EXPECT_EQ(ok(pred(ListPredicateKind::Any, empty, gt0)), ZelkValue(false));
  EXPECT_EQ(ok(pred(ListPredicateKind::Single, empty, gt0)), ZelkValue(false));
  EXPECT_EQ(ok(pred(ListPredicateKind::All, empty, gt0)), ZelkValue(true));
  EXPECT_EQ(ok(pred(ListPredicateKind::None, empty, gt0)), ZelkValue(true));
  // A Null list gives Null, but a value that is no list gives false, even for All with a predicate
  // that is always true.
  EXPECT_EQ(ok(pred(ListPredicateKind::Any, null_lit(), gt0)), N);
  EXPECT_EQ(ok(pred(ListPredicateKind::Any, lit(5), litb(true))), ZelkValue(false));
  EXPECT_EQ(ok(pred(ListPredicateKind::All, lits("abc"), litb(true))), ZelkValue(false));
  // Null > 0 is Null, which counts as not matching. All therefore fails and None holds, and
  // neither answers Null.
  EXPECT_EQ(ok(pred(ListPredicateKind::All, list_expr({lit(1), null_lit()}), gt0)), ZelkValue(false));
  EXPECT_EQ(ok(pred(ListPredicateKind::None, list_expr({null_lit()}), gt0)), ZelkValue(true));
  // The element itself is the predicate here, and 0 counts as true as it does under NOT.
  EXPECT_EQ(ok(pred(ListPredicateKind::Any, list_expr({lit(0)}), var(5))), ZelkValue(true));
  const E eq1 = bin(var(5), BinaryOp::Eq, lit(1));
  EXPECT_EQ(ok(pred(ListPredicateKind::Single, list_expr({lit(1), lit(1)}), eq1)), ZelkValue(false));
  EXPECT_EQ(ok(pred(ListPredicateKind::Single, list_expr({lit(1), lit(2)}), eq1)), ZelkValue(true));
  // A list held by a variable is walked in place and stays as it was, even
  // when the element variable is the list's own.
  Row held;
  held.insert(VarId(5), list({0, 1, 2}));
  held.insert(VarId(6), list({3, 4}));
  // var(5) names the list in the outer row and the element inside the predicate. Just one of 0, 1
  // and 2 equals 1, so Single holds.
  EXPECT_EQ(ok(pred(ListPredicateKind::Single, var(5), eq1), held), ZelkValue(true));
  EXPECT_EQ(ok(pred(ListPredicateKind::All, var(6), gt0), held), ZelkValue(true));
  // The predicate reads the very list being walked. Both 3 and 4 are found in it, so None is
  // false.
  EXPECT_EQ(ok(pred(ListPredicateKind::None, var(6), bin(var(5), BinaryOp::In, var(6))), held),
            ZelkValue(false));
  EXPECT_EQ(*held.get(VarId(5)), list({0, 1, 2}));
  EXPECT_EQ(*held.get(VarId(6)), list({3, 4}));
  // An error on one element does not stop the walk; the error is reported.
  const E overflow = bin(bin(var(5), BinaryOp::Mul, lit(std::numeric_limits<std::int64_t>::max())), BinaryOp::Gt, lit(0));
  // 2 times the maximum overflows at the first element, while 1 times it is positive and makes Any
  // true at the second. The recorded error still fails the evaluation.
  EXPECT_EQ(error(pred(ListPredicateKind::Any, list_expr({lit(2), lit(1)}), overflow)),
            "integer multiplication overflowed");
}

TEST_F(Eval, ComprehensionAndReduceBindInACopyOfTheRow) {
  // f filters and m maps, and either may be left out: without f each element is kept, without m
  // the element itself goes into the result.
  auto comp = [](E l, ast::OptBox<E> f, ast::OptBox<E> m) {
    return E::ListComprehension{VarId(3), std::move(l), std::move(f), std::move(m)};
  };
  const E l123 = list_expr({lit(1), lit(2), lit(3)});
  EXPECT_EQ(ok(comp(l123, bin(var(3), BinaryOp::Gt, lit(1)), nullptr)), list({2, 3}));
  EXPECT_EQ(ok(comp(list_expr({lit(1), lit(2)}), nullptr, bin(var(3), BinaryOp::Mul, lit(10)))), list({10, 20}));
  // The filter is Null for the Null element, which drops it just as false would.
  EXPECT_EQ(ok(comp(list_expr({lit(1), null_lit()}), bin(var(3), BinaryOp::Gt, lit(0)), var(3))), list({1}));
  EXPECT_EQ(ok(comp(null_lit(), nullptr, var(3))), N);
  // A value that is no list gives Null here, unlike the list predicates, which answer false.
  EXPECT_EQ(ok(comp(lit(5), nullptr, var(3))), N);
  EXPECT_EQ(ok(comp(list_expr({}), nullptr, var(3))), list({}));
  // The variable shadows an outer binding of the same slot; the caller's row
  // is untouched.
  Row row;
  row.insert(VarId(3), ZelkValue("outer"));
  EXPECT_EQ(ok(comp(l123, nullptr, nullptr), row), list({1, 2, 3}));
  EXPECT_EQ(*row.get(VarId(3)), ZelkValue("outer"));

  // Slot 0 is the accumulator and slot 1 the element. From 0 over [1, 2, 3] the sums are 1, 3 and
  // 6; an empty list leaves the initial value as the result.
  auto reduce = [](E init, E l) {
    return E::Reduce{VarId(0), std::move(init), VarId(1), std::move(l), bin(var(0), BinaryOp::Add, var(1))};
  };
  EXPECT_EQ(ok(reduce(lit(0), l123)), ZelkValue(6));
  EXPECT_EQ(ok(reduce(lit(0), list_expr({}))), ZelkValue(0));
  EXPECT_EQ(ok(reduce(lit(0), null_lit())), N);
  EXPECT_EQ(ok(reduce(lit(0), lit(7))), N);
  EXPECT_EQ(ok(reduce(lits(""), list_expr({lits("a"), lits("b")}))), ZelkValue("ab"));
}

// A REDUCE step that adds to its accumulator, reading it once, takes it over
// instead of copying it; steps that read it more often, or inside a nested
// walk, or wrap it, see their own copies. The answers are those of plain
// copying.
TEST_F(Eval, ReduceTakesOverAnAccumulatorReadOnce) {
  auto reduce = [](E init, E l, E step) {
    return E::Reduce{VarId(0), std::move(init), VarId(1), std::move(l), std::move(step)};
  };
  const E empty = list_expr({});
  const E l123 = list_expr({lit(1), lit(2), lit(3)});
  auto acc = [] { return var(0); };
  auto x = [] { return var(1); };
  EXPECT_EQ(ok(reduce(empty, l123, bin(acc(), BinaryOp::Add, list_expr({x()})))), list({1, 2, 3}));
  // With the accumulator on the right each element goes in front: [1], [2, 1], [3, 2, 1].
  EXPECT_EQ(ok(reduce(empty, l123, bin(list_expr({x()}), BinaryOp::Add, acc()))), list({3, 2, 1}));
  // Both reads must see the same list: [0] doubles to two zeros and then to four. If the first
  // read took the list away, the second would find nothing to add.
  EXPECT_EQ(ok(reduce(list_expr({lit(0)}), list_expr({lit(1), lit(2)}), bin(acc(), BinaryOp::Add, acc()))),
            list({0, 0, 0, 0}));
  // The size is that of the accumulator before the step adds to it, so it runs 0, 1, 2.
  EXPECT_EQ(ok(reduce(empty, l123, bin(acc(), BinaryOp::Add, list_expr({call("list.size", {acc()})})))),
            list({0, 1, 2}));
  // Wrapping nests one level deeper with each element: [] becomes [[]] and then [[[]]].
  EXPECT_EQ(ok(reduce(empty, list_expr({lit(1), lit(2)}), list_expr({acc()}))),
            ZelkValue(ZelkValue::List{ZelkValue(ZelkValue::List{ZelkValue(ZelkValue::List{})})}));
  // Read once in the text, but once per element of an inner walk.
  const E inner = E::ListComprehension{VarId(2), list_expr({lit(1), lit(2)}), nullptr, acc()};
  // The inner walk has two elements and reads the accumulator at each. Taking it over at the first
  // would leave the second without [0].
  EXPECT_EQ(ok(reduce(list_expr({lit(0)}), list_expr({lit(1)}), inner)),
            ZelkValue(ZelkValue::List{list({0}), list({0})}));
  // An inner REDUCE seeded from the outer accumulator.
  const E nested = E::Reduce{VarId(3), acc(), VarId(4), list_expr({x()}),
                             bin(var(3), BinaryOp::Add, list_expr({var(4)}))};
  EXPECT_EQ(ok(reduce(empty, l123, nested)), list({1, 2, 3}));
  // The caller's row keeps its own value under the accumulator's slot.
  Row row;
  row.insert(VarId(0), ZelkValue(ZelkValue::List{ZelkValue(9)}));
  // Adding a plain number to a list appends it. The [9] in the caller's row neither seeds the walk
  // nor is taken over by it.
  EXPECT_EQ(ok(reduce(empty, l123, bin(acc(), BinaryOp::Add, x())), row), list({1, 2, 3}));
  EXPECT_EQ(*row.get(VarId(0)), list({9}));
}

// Parameters are read in place wherever variables are; the answers are
// those of a copy.
TEST_F(Eval, ParametersAreReadInPlace) {
  params.insert_or_assign("l", list({1, 2, 3}));
  params.insert_or_assign("m", ZelkValue(ValueMap::from_entries({{"a", ZelkValue(5)}})));
  EXPECT_EQ(ok(call("list.size", {param("l")})), ZelkValue(3));
  EXPECT_EQ(ok(E::Index{param("l"), lit(-1)}), ZelkValue(3));
  EXPECT_EQ(ok(prop(param("m"), "a")), ZelkValue(5));
  EXPECT_EQ(ok(bin(lit(2), BinaryOp::In, param("l"))), ZelkValue(true));
  EXPECT_EQ(ok(bin(param("l"), BinaryOp::Add, lit(4))), list({1, 2, 3, 4}));
  // The predicate reads the parameter that is being walked. Its size is 3, so 1 and 2 pass but 3 <
  // 3 fails and All is false.
  EXPECT_EQ(ok(E::ListPredicate{ListPredicateKind::All, VarId(0), param("l"),
                                bin(var(0), BinaryOp::Lt, call("list.size", {param("l")}))}),
            ZelkValue(false));
  // The filter 3 > x keeps 1 and 2 and drops 3, again while the same parameter is walked.
  EXPECT_EQ(ok(E::ListComprehension{VarId(0), param("l"),
                                    bin(call("list.size", {param("l")}), BinaryOp::Gt, var(0)),
                                    nullptr}),
            list({1, 2}));
  EXPECT_EQ(ok(call("list.size", {param("missing")})), N);
  // The parameter itself is unchanged by the reads above.
  EXPECT_EQ(*params.find("l"), list({1, 2, 3}));
}

TEST_F(Eval, PassedDeadlineStopsListIteration) {
  ZelkValue::List big;
  for (int i = 0; i < 300; ++i) big.emplace_back(i);
  params.insert_or_assign("big", ZelkValue(big));
  const E comprehension = E::ListComprehension{VarId(0), param("big"), nullptr, var(0)};
  {
    // The deadline lies a second in the past, so it has already passed when the walk begins.
    DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
    auto r = result(comprehension);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "query deadline exceeded");
    EXPECT_TRUE(eval_tripped());
    // Once tripped, every evaluation on the thread reports the deadline.
    EXPECT_EQ(error(lit(1)), "query deadline exceeded");
    // eval() shows the bare value of a stopped evaluation, which is Null and not a partly filled
    // list.
    EXPECT_EQ(eval(E::ListComprehension{VarId(0), list_expr({lit(1)}), nullptr, var(0)}), N);
  }
  // Leaving the scope does not reset the flag, so it is cleared before the next part can evaluate
  // anything.
  clear_eval_tripped();
  // A nested walk that trips stops the outer one at its next element.
  {
    DeadlineScope scope(MonotonicClock::now() - std::chrono::seconds(1));
    // The 300-element walk runs as the mapping of each outer element, so it is the inner walk that
    // trips.
    const E nested = E::ListComprehension{VarId(0), list_expr({lit(1), lit(2)}), nullptr, comprehension};
    EXPECT_EQ(eval(nested), N);
    EXPECT_TRUE(eval_tripped());
  }
  clear_eval_tripped();
  // Without a deadline the tick only counts.
  const std::uint32_t before = eval_tick_count();
  EXPECT_EQ(ok(comprehension).as_list().size(), 300u);
  EXPECT_EQ(eval_tick_count() - before, 300u);
}

TEST_F(Eval, BuiltinCalls) {
  auto rel_src = graph.try_create_node({}, {});
  auto rel = graph.create_relationship(rel_src->id, rel_src->id, "LOOP", {});
  Row row;
  row.insert(VarId(0), ZelkValue::relationship(rel->id));
  // Characters are counted, not bytes: the two escaped bytes are one UTF-8 letter, so six bytes
  // give 5.
  EXPECT_EQ(ok(call("value.size", {lits("h\xC3\xA9llo")})), ZelkValue(5));
  // Only the outer elements count, so the nested list adds one and the size is 2.
  EXPECT_EQ(ok(call("size", {list_expr({lit(1), list_expr({lit(2), lit(3)})})})), ZelkValue(2));
  EXPECT_EQ(ok(call("coalesce", {null_lit(), null_lit(), lit(3)})), ZelkValue(3));
  // The division is evaluated although the first argument already gives the answer: unlike AND and
  // OR, the call does not skip what it no longer needs.
  EXPECT_EQ(error(call("value.coalesce", {lit(1), div_by_zero()})), "integer division by zero");
  EXPECT_EQ(ok(call("type", {var(0)}), row), ZelkValue("LOOP"));
  {
    // Deleted by the statement: its type and id still answer.
    DeletedEntitiesScope deleted(graph, false);
    ASSERT_TRUE(graph.delete_relationship(rel->id));
    EXPECT_EQ(ok(call("type", {var(0)}), row), ZelkValue("LOOP"));
    EXPECT_EQ(ok(call("edge.id", {var(0)}), row), ZelkValue(static_cast<std::int64_t>(rel->id)));
  }
  // With no trace of it kept, the type is unknown.
  EXPECT_EQ(ok(call("type", {var(0)}), row), N);
  // Five arguments go through the heap path.
  EXPECT_EQ(ok(call("coalesce", {null_lit(), null_lit(), null_lit(), null_lit(), lit(5)})), ZelkValue(5));
  // Aggregates have no value as plain expressions.
  E count = E::Function{analyzer::FunctionId::aggregate(analyzer::AggregateKind::Count), false, {lit(1)}};
  EXPECT_EQ(ok(count), N);
  // A word the namespace does not know, an unknown namespace and a name
  // without a dot all give Null without an error.
  static const analyzer::BuiltinSpec kUnknownWord{"value.no_such_function", {0, std::nullopt}, {}, {}};
  static const analyzer::BuiltinSpec kUnknownNamespace{"nowhere.f", {0, std::nullopt}, {}, {}};
  static const analyzer::BuiltinSpec kNoDot{"nodot", {0, std::nullopt}, {}, {}};
  for (const auto* spec : {&kUnknownWord, &kUnknownNamespace, &kNoDot}) {
    EXPECT_EQ(ok(E::Function{analyzer::FunctionId::builtin(*spec), false, {lit(1)}}), N);
  }
  // The string namespace answers through the same door.
  EXPECT_EQ(ok(call("string.upper", {lits("a")})), ZelkValue("A"));
}

TEST_F(Eval, AnExistsSubqueryWithoutPatternIsTrue) {
  E exists = E::ExistsSubquery{};
  EXPECT_EQ(eval(exists), ZelkValue(true));
}

// Narrowing a row copies the values of the listed slots that are bound. Column names survive when
// the list covers the whole row and are dropped when it leaves a bound slot out.
TEST(ScopedRow, KeepsOnlyTheListedVariables) {
  Row row;
  row.set_named(VarId(0), std::make_shared<const std::string>("a"), SlotValue::make(ZelkValue(1)));
  row.insert(VarId(2), ZelkValue(std::string(300, 'x')));
  row.insert(VarId(4), ZelkValue(4));
  const VarId both[] = {VarId(0), VarId(2), VarId(4)};
  Row full = scoped_row(row, both);
  EXPECT_EQ(full.count(), 3u);
  EXPECT_EQ(*full.entry(VarId(0))->column_name(), "a");
  // The slots are listed out of order and 7 is not bound in the row. It adds nothing, so two
  // entries remain and slot 4 is gone.
  const VarId some[] = {VarId(2), VarId(0), VarId(7)};
  Row part = scoped_row(row, some);
  EXPECT_EQ(part.count(), 2u);
  // The value of slot 0 came along, but its column name did not.
  EXPECT_EQ(part.entry(VarId(0))->column_name(), nullptr);
  EXPECT_EQ(part.get(VarId(4)), nullptr);
  EXPECT_EQ(part.get(VarId(2))->as_string().size(), 300u);
  EXPECT_EQ(scoped_row(row, {}).count(), 0u);
}

}  // namespace
}  // namespace zelk::executor
