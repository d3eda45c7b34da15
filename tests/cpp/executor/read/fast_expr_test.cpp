// The precompiled predicate and value forms must answer exactly what the
// general evaluator answers, for every operand kind they meet; they may
// only hand a row back (Generic), never answer differently.
#include "executor/read/fast_expr.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

using Truth = FastPredicate::Truth;

// Builds the call as a resolved expression straight from the builtin catalogue, so no query text
// has to be parsed for it.
ResolvedExpr has_label(ResolvedExpr node, std::string label) {
  const analyzer::BuiltinSpec* spec = analyzer::builtins_meta::builtin_spec("node.has_label");
  EXPECT_NE(spec, nullptr);
  std::vector<ResolvedExpr> args;
  args.push_back(std::move(node));
  args.push_back(lits(std::move(label)));
  return ResolvedExpr::Function{analyzer::FunctionId::builtin(*spec), false, std::move(args)};
}

ResolvedExpr param(std::string name) { return ResolvedExpr::Parameter{std::move(name)}; }

ResolvedExpr not_(ResolvedExpr e) { return ResolvedExpr::Unary{UnaryOp::Not, std::move(e)}; }

// Maps a general evaluator result onto the three answers a fast predicate may be compared with.
// Null is tested first so that it is not folded into False. Generic is never returned, which is
// why callers skip that answer before comparing.
Truth truth_of(const ZelkValue& v) {
  if (v.is_null()) return Truth::Null;
  return v.is_truthy() ? Truth::True : Truth::False;
}

// Holds a small graph and the rows on which fast and general answers are compared. In each full
// row slot 0 is the subject under test, slot 1 a node or a relationship, slot 2 the text "Ann" and
// slot 3 the Int 30. Eleven subjects with two choices for slot 1, plus one empty row, make 23
// rows.
struct FastExprFixture : EvalFixture {
  std::vector<Row> rows;

  FastExprFixture() {
    using store::PropertyValue;
    const auto ann = graph.try_create_node({"Person"}, props({{"age", 30}, {"name", "Ann"},
                                                              {"score", 1.5}, {"flag", true},
                                                              {"tags", PropertyValue::List{1, 2}}}));
    const auto bob = graph.try_create_node({"Person", "Admin"}, props({{"age", 60}, {"name", "Bob"}}));
    // Here age is a string, so numeric comparisons on that key also meet an operand of the wrong
    // kind.
    const auto city = graph.try_create_node({"City"}, props({{"name", "Ann"}, {"age", "old"}}));
    const auto gone = graph.try_create_node({"Person"}, props({{"age", 1}}));
    EXPECT_TRUE(ann && bob && city && gone);
    // The id stays in use as a subject below, so the forms meet a node value whose record is
    // deleted.
    EXPECT_TRUE(graph.delete_node(gone->id));
    const auto knows = graph.create_relationship(ann->id, bob->id, "KNOWS", props({{"since", 2000}}));
    EXPECT_TRUE(knows);
    // 40 lies between the ages 30 and 60, so a comparison with this parameter splits the two
    // people.
    params.insert_or_assign("p", ZelkValue(std::int64_t{40}));
    params.insert_or_assign("s", ZelkValue("B"));

    // Beyond live nodes, the subjects cover a deleted node, null, plain scalars, a relationship
    // and maps. Two of the maps have an entry called "properties", one holding a map and the other
    // an Int, so that property reads on maps are compared for these shapes too.
    const std::vector<ZelkValue> subjects = {
        ZelkValue::node(ann->id),  ZelkValue::node(bob->id),   ZelkValue::node(city->id),
        ZelkValue::node(gone->id), ZelkValue(),                ZelkValue(std::int64_t{5}),
        ZelkValue("Ann"),          map({{"age", ZelkValue(std::int64_t{30})}}),
        map({{"properties", map({{"age", ZelkValue(std::int64_t{61})}, {"name", ZelkValue("Bo")}})},
             {"name", ZelkValue("Ann")}}),
        map({{"properties", ZelkValue(std::int64_t{1})}, {"tags", list({ZelkValue(std::int64_t{1})})}}),
        ZelkValue::relationship(knows->id)};
    for (const ZelkValue& s : subjects) {
      // With both choices in slot 1, comparing slot 0 to slot 1 meets the same node, different
      // nodes, the same relationship and operands of different kinds.
      for (bool second_is_rel : {false, true}) {
        Row row;
        row.insert(VarId(0), s);
        row.insert(VarId(1), second_is_rel ? ZelkValue::relationship(knows->id)
                                           : ZelkValue::node(bob->id));
        row.insert(VarId(2), ZelkValue("Ann"));
        row.insert(VarId(3), ZelkValue(std::int64_t{30}));
        rows.push_back(std::move(row));
      }
    }
    rows.emplace_back();  // every slot missing
  }
};

// Compiles each predicate and compares it with the general evaluator twice: first on whole rows,
// then on bare node ids. Every predicate reads slot 0, which the second half needs in order to
// hand that slot over to node ids.
TEST(FastExpr, PredicatesAnswerAsTheGeneralEvaluator) {
  FastExprFixture f;
  const ResolvedExpr p0 = var(0);
  std::vector<ResolvedExpr> predicates;
  predicates.push_back(has_label(var(0), "Person"));
  predicates.push_back(has_label(var(0), "Admin"));
  predicates.push_back(has_label(var(0), "NoSuchLabel"));
  // Six operators over eleven operand shapes give 66 predicates. The right side may be a literal,
  // a parameter or a slot, the property may stand on either side, and some pairs differ in kind or
  // meet null.
  for (BinaryOp op : {BinaryOp::Eq, BinaryOp::Ne, BinaryOp::Lt, BinaryOp::Gt, BinaryOp::Le,
                      BinaryOp::Ge}) {
    predicates.push_back(bin(prop(var(0), "age"), op, lit(30)));
    predicates.push_back(bin(prop(var(0), "age"), op, param("p")));
    predicates.push_back(bin(prop(var(0), "age"), op, var(3)));
    predicates.push_back(bin(prop(var(0), "name"), op, lits("Ann")));
    predicates.push_back(bin(var(2), op, prop(var(0), "name")));
    predicates.push_back(bin(prop(var(0), "name"), op, lit(1)));
    predicates.push_back(bin(prop(var(0), "score"), op, lit(1)));
    predicates.push_back(bin(prop(var(0), "missing"), op, lit(1)));
    predicates.push_back(bin(prop(var(0), "age"), op, null_lit()));
    predicates.push_back(bin(var(0), op, var(1)));
    predicates.push_back(bin(var(0), op, lit(5)));
  }
  // The text operators also get operands that are not strings, such as an Int age, a list and
  // whatever slot 0 holds.
  for (BinaryOp op : {BinaryOp::StartsWith, BinaryOp::EndsWith, BinaryOp::Contains}) {
    predicates.push_back(bin(prop(var(0), "name"), op, lits("A")));
    predicates.push_back(bin(prop(var(0), "name"), op, param("s")));
    predicates.push_back(bin(prop(var(0), "name"), op, lits("")));
    predicates.push_back(bin(prop(var(0), "age"), op, lits("3")));
    predicates.push_back(bin(prop(var(0), "tags"), op, lit(1)));
    predicates.push_back(bin(var(0), op, lits("n")));
  }
  predicates.push_back(not_(bin(prop(var(0), "age"), BinaryOp::Gt, lit(50))));
  predicates.push_back(bin(bin(prop(var(0), "age"), BinaryOp::Gt, lit(50)), BinaryOp::And,
                           bin(prop(var(0), "name"), BinaryOp::StartsWith, lits("B"))));
  // No subject has the key "missing", so this checks how a comparison on an absent value combines
  // with a label test that varies by row.
  predicates.push_back(bin(bin(prop(var(0), "missing"), BinaryOp::Gt, lit(50)), BinaryOp::And,
                           has_label(var(0), "Person")));
  predicates.push_back(bin(bin(prop(var(0), "age"), BinaryOp::Gt, lit(50)), BinaryOp::Or,
                           has_label(var(0), "City")));
  predicates.push_back(bin(bin(prop(var(0), "missing"), BinaryOp::Eq, lit(1)), BinaryOp::Or,
                           bin(prop(var(0), "age"), BinaryOp::Lt, lit(50))));
  predicates.push_back(bin(bin(var(0), BinaryOp::Ne, var(1)), BinaryOp::And,
                           has_label(var(0), "Person")));

  std::size_t answered = 0;
  for (std::size_t i = 0; i < predicates.size(); ++i) {
    auto fast = FastPredicate::compile(predicates[i], f.ctx());
    ASSERT_TRUE(fast.has_value()) << "predicate " << i << " should compile";
    for (std::size_t r = 0; r < f.rows.size(); ++r) {
      const Truth got = fast->eval(f.rows[r]);
      // Handing the row back is allowed, so it is not compared; the count taken after it keeps a
      // form that always gives up from passing.
      if (got == Truth::Generic) continue;
      ++answered;
      EXPECT_EQ(got, truth_of(f.eval(predicates[i], f.rows[r])))
          << "predicate " << i << ", row " << r;
    }
  }
  // 93 predicates on 23 rows are 2139 evaluations, so more than 713 must be answered by the fast
  // form itself.
  EXPECT_GT(answered, predicates.size() * f.rows.size() / 3);

  // Given node ids instead of rows (one walk of the record for every
  // property compared), each predicate answers as the general evaluator
  // does for a row binding only that variable: for live nodes with and
  // without the properties, a deleted node and an id past every slot;
  // other variables read as missing.
  std::vector<std::uint64_t> ids;
  // Each subject appears in two rows, so repeated ids are dropped. Four node ids remain, and the
  // 999 added below makes five.
  for (const Row& row : f.rows) {
    const ZelkValue* v = row.get(VarId(0));
    if (v != nullptr && v->is_node() &&
        std::find(ids.begin(), ids.end(), v->node_id()) == ids.end()) {
      ids.push_back(v->node_id());
    }
  }
  ids.push_back(999);
  ASSERT_GE(ids.size(), 5u);
  std::size_t by_id = 0;
  // The flag tells compile whether it may take the graph as unchanging; both settings must give
  // the same answers.
  for (bool fixed : {false, true}) {
    for (std::size_t i = 0; i < predicates.size(); ++i) {
      auto fast = FastPredicate::compile(predicates[i], f.ctx(), fixed);
      ASSERT_TRUE(fast.has_value());
      // eval_node_id needs slot 0 to be taken over first. Once that is done, the same compiled
      // form refuses to take slot 1.
      ASSERT_TRUE(fast->take_nodes(VarId(0)));
      EXPECT_FALSE(fast->take_nodes(VarId(1)));
      for (std::uint64_t id : ids) {
        const Truth got = fast->eval_node_id(id);
        if (got == Truth::Generic) continue;
        ++by_id;
        // The reference row binds slot 0 alone, matching the node id form, where the other slots
        // read as missing.
        Row row;
        row.insert(VarId(0), ZelkValue::node(id));
        EXPECT_EQ(got, truth_of(f.eval(predicates[i], row)))
            << "predicate " << i << ", node " << id << (fixed ? ", fixed graph" : "");
      }
    }
  }
  // 93 predicates on 5 ids give 465 evaluations per setting and 930 in both, so more than half
  // must be answered without a row.
  EXPECT_GT(by_id, predicates.size() * ids.size());
}

TEST(FastExpr, OtherShapesAreLeftToTheGeneralEvaluator) {
  FastExprFixture f;
  EXPECT_FALSE(FastPredicate::compile(bin(prop(var(0), "flag"), BinaryOp::Eq, litb(true)), f.ctx()));
  EXPECT_FALSE(FastPredicate::compile(bin(prop(var(0), "age"), BinaryOp::Add, lit(1)), f.ctx()));
  // A Float literal is left out, although a Float property compared with an Int literal does
  // compile, as the score predicates in the test above show.
  EXPECT_FALSE(FastPredicate::compile(bin(prop(var(0), "age"), BinaryOp::Gt, litf(1.5)), f.ctx()));
  EXPECT_FALSE(FastPredicate::compile(prop(var(0), "flag"), f.ctx()));
  EXPECT_FALSE(FastPredicate::compile(has_label(lits("x"), "Person"), f.ctx()));
  // A deep chain is not compiled (the general evaluator takes it whole).
  ResolvedExpr deep = bin(var(2), BinaryOp::Eq, lits("Ann"));
  // A single Not over a comparison compiles, so forty of them test the depth and not the shape.
  for (int i = 0; i < 40; ++i) deep = not_(std::move(deep));
  EXPECT_FALSE(FastPredicate::compile(deep, f.ctx()));
}

// FastValue::eval returns false to hand a row back; when it returns true, the value it wrote must
// match the general evaluator's.
TEST(FastExpr, ValuesAnswerAsTheGeneralEvaluator) {
  FastExprFixture f;
  // Slot 7 is bound in no row, and "since" exists only on the relationship, so missing slots and
  // absent keys are read as well.
  const std::vector<ResolvedExpr> exprs = {var(0),
                                           var(7),
                                           prop(var(0), "age"),
                                           prop(var(0), "name"),
                                           prop(var(0), "score"),
                                           prop(var(0), "flag"),
                                           prop(var(0), "tags"),
                                           prop(var(0), "missing"),
                                           prop(var(0), "since")};
  std::size_t answered = 0;
  for (std::size_t i = 0; i < exprs.size(); ++i) {
    auto fast = FastValue::compile(exprs[i], f.graph);
    ASSERT_TRUE(fast.has_value()) << "expression " << i;
    for (std::size_t r = 0; r < f.rows.size(); ++r) {
      // No row holds -99, so a form that claims an answer without writing one shows up as a
      // mismatch.
      ZelkValue got(std::int64_t{-99});
      if (!fast->eval(f.rows[r], got)) continue;
      ++answered;
      const ZelkValue want = f.eval(exprs[i], f.rows[r]);
      // Two nulls are accepted explicitly, so the check does not depend on what == answers for a
      // pair of nulls.
      EXPECT_TRUE(got == want || (got.is_null() && want.is_null()))
          << "expression " << i << ", row " << r;
    }
  }
  // Nine expressions on 23 rows are 207 evaluations; more than 103 must be answered directly.
  EXPECT_GT(answered, exprs.size() * f.rows.size() / 2);
  EXPECT_FALSE(FastValue::compile(prop(prop(var(0), "a"), "b"), f.graph));
  EXPECT_FALSE(FastValue::compile(lit(1), f.graph));
}

// P is on all the nodes and Q on none, so neither answer depends on which live node is asked. The
// deletion comes before compiling, and the deleted id must still be noticed under both settings of
// the flag.
TEST(FastExpr, ALabelOnEveryNodeIsTestedWithoutReadingTheNode) {
  EvalFixture f;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(f.graph.try_create_node({"P"}, {})->id);
  ASSERT_TRUE(f.graph.delete_node(ids[2]));
  const ResolvedExpr on_p = has_label(var(0), "P");
  const ResolvedExpr on_q = has_label(var(0), "Q");
  for (bool fixed : {false, true}) {
    auto p = FastPredicate::compile(on_p, f.ctx(), fixed);
    auto q = FastPredicate::compile(on_q, f.ctx(), fixed);
    ASSERT_TRUE(p && q);
    for (std::uint64_t id : ids) {
      Row row;
      row.insert(VarId(0), ZelkValue::node(id));
      if (id == ids[2]) {
        // A deleted node is handed back: the general evaluator refuses it.
        EXPECT_EQ(p->eval(row), FastPredicate::Truth::Generic);
        EXPECT_EQ(q->eval(row), FastPredicate::Truth::Generic);
        continue;
      }
      EXPECT_EQ(p->eval(row), truth_of(f.eval(has_label(var(0), "P"), row))) << id;
      EXPECT_EQ(q->eval(row), truth_of(f.eval(has_label(var(0), "Q"), row))) << id;
    }
  }
}

// P is on all four nodes and R on three of them. A true answer promises that the filter can be
// skipped for live nodes, so it may be given only where that is certain.
TEST(FastExpr, OnlyLabelTestsEveryNodePassesHoldForEveryLiveNode) {
  EvalFixture f;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(f.graph.try_create_node({"P", "R"}, {}));
  ASSERT_TRUE(f.graph.try_create_node({"P"}, {}));
  // `fixed` is passed to compile as the promise that the graph will not change, and `want` is the
  // answer both ways of asking must give.
  struct Case {
    ResolvedExpr expr;
    bool fixed;
    bool want;
  };
  std::vector<Case> cases;
  cases.push_back({has_label(var(0), "P"), true, true});
  cases.push_back({has_label(var(0), "P"), false, false});  // the graph may change
  cases.push_back({has_label(var(0), "R"), true, false});   // one node lacks it
  cases.push_back({has_label(var(1), "P"), true, false});   // another variable
  cases.push_back({has_label(var(0), "Unknown"), true, false});
  // An And holds when both its sides do. The Or below is just as true for every node yet is not
  // recognised, so false means "not known to hold" and not "fails for some node".
  cases.push_back({bin(has_label(var(0), "P"), BinaryOp::And, has_label(var(0), "P")), true, true});
  cases.push_back({bin(has_label(var(0), "P"), BinaryOp::Or, has_label(var(0), "P")), true, false});
  cases.push_back({not_(has_label(var(0), "P")), true, false});
  // One side has to look at a property, so the label test beside it is not enough.
  cases.push_back({bin(has_label(var(0), "P"), BinaryOp::And,
                       bin(prop(var(0), "x"), BinaryOp::Gt, lit(1))),
                   true, false});
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto p = FastPredicate::compile(cases[i].expr, f.ctx(), cases[i].fixed);
    ASSERT_TRUE(p) << i;
    EXPECT_EQ(p->true_for_every_live_node(VarId(0)), cases[i].want) << i;
    // The same answer read off the expression, without compiling it.
    EXPECT_EQ(FastPredicate::label_tests_pass_every_live_node(cases[i].expr, VarId(0), f.ctx(),
                                                              cases[i].fixed),
              cases[i].want)
        << i;
  }
}

// Both forms are compiled while no node has the key "later". They must not settle on its absence,
// or the value stored afterwards would read as missing.
TEST(FastExpr, AKeyAddedAfterCompilingIsFound) {
  FastExprFixture f;
  const ResolvedExpr later = prop(var(0), "later");
  const ResolvedExpr test = bin(prop(var(0), "later"), BinaryOp::Eq, lit(7));
  auto value = FastValue::compile(later, f.graph);
  auto pred = FastPredicate::compile(test, f.ctx());
  ASSERT_TRUE(value && pred);
  // The first row's subject is the first node created. The row carries only its id, so the
  // property set next is visible through the same row.
  const std::uint64_t id = f.rows[0].get(VarId(0))->node_id();
  ASSERT_TRUE(f.graph.set_node_property(id, "later", store::PropertyValue(7)).value());
  ZelkValue got;
  ASSERT_TRUE(value->eval(f.rows[0], got));
  EXPECT_EQ(got, ZelkValue(std::int64_t{7}));
  EXPECT_EQ(pred->eval(f.rows[0]), Truth::True);
}

}  // namespace
}  // namespace zelk::executor::test
