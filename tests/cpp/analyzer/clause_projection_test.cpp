// WITH and RETURN bodies: column names, aliases, grouping and aggregate
// lifting, ORDER BY resolution and its rules, the scope after WITH, the
// column checks of RETURN and UNION.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "analyzer/projections.hpp"
#include "clause_test_support.hpp"

namespace zelk::analyzer {
namespace {

using clause_test::accepted;
using clause_test::clause_at;
using clause_test::names_of;
using clause_test::refusal;
using clause_test::var;

const char* const kGroupingTail =
    "` aggregates, so outside its aggregate functions it can only use grouping keys; project "
    "that value as its own column";

TEST(ProjectionColumns, DerivedNamesFollowTheExpressionKind) {
  // Derived names as a WITH binds them ...
  const ResolvedQuery q = accepted(
      "WITH {a: {b: 1}} AS n, 's' AS s WITH n, n.a.b, toUpper(s), $p RETURN 1 AS one");
  const auto& with = clause_at<ResolvedWith>(q, 1);
  EXPECT_EQ(names_of(with.items), (std::vector<std::string>{"n", "b", "toUpper", "expr"}));
  for (const ResolvedProjection& item : with.items) EXPECT_FALSE(item.explicit_alias);
  EXPECT_EQ(q.parameters, (std::set<std::string>{"p"}));
  // ... and as a RETURN names its columns: two derived names that meet give
  // way to the items' texts as written, the others stay.
  const ResolvedQuery r =
      accepted("WITH {a: {b: 1}} AS n, 's' AS s RETURN n, n.a.b, toUpper(s),  1 +  2 , $p");
  EXPECT_EQ(names_of(clause_at<ResolvedReturn>(r, 1).items),
            (std::vector<std::string>{"n", "b", "toUpper", "1 +  2", "$p"}));
  const ResolvedQuery names = accepted("MATCH (a)-->(b) RETURN a.name, b.name, a.x, count(a), count(b)");
  EXPECT_EQ(names_of(clause_at<ResolvedReturn>(names, 1).items),
            (std::vector<std::string>{"a.name", "b.name", "x", "count(a)", "count(b)"}));
  // Equal texts would still be two columns of one name.
  EXPECT_EQ(refusal("MATCH (a)-->(b) RETURN a.name, b.name, a.name"),
            "duplicate result column `name`: give each column its own name with AS");

  const ResolvedQuery calls = accepted("WITH 's' AS s RETURN string.upper(s), count(*)");
  EXPECT_EQ(names_of(clause_at<ResolvedReturn>(calls, 1).items),
            (std::vector<std::string>{"upper", "count"}));
}

TEST(ProjectionColumns, OutputIdsFollowEachItemAndTheSpanIsKept) {
  // n is 0; the comprehension's x takes 1 before its item's output 2.
  const ResolvedQuery q = accepted("MATCH (n) RETURN [x IN [1] | x] AS l, n AS m");
  const auto& ret = clause_at<ResolvedReturn>(q, 1);
  ASSERT_EQ(ret.items.size(), 2u);
  EXPECT_EQ(ret.items[0].output, VarId(2));
  EXPECT_EQ(ret.items[1].output, VarId(3));
  EXPECT_TRUE(ret.items[1].explicit_alias);
  EXPECT_EQ(ret.items[1].span.start, 38u);
  EXPECT_EQ(ret.items[1].span.end, 44u);
}

TEST(ProjectionColumns, AliasesAndResultColumnNamesMustNotRepeat) {
  EXPECT_EQ(refusal("RETURN 1 AS k, 2 AS k"), "duplicate projection alias `k`");
  // A derived name met by an alias would lose a value in a row keyed by name.
  EXPECT_EQ(refusal("MATCH (a), (b) RETURN a.k, b.y AS k"),
            "duplicate result column `k`: give each column its own name with AS");
  EXPECT_EQ(refusal("MATCH (a) RETURN a AS x, a.x"),
            "duplicate result column `x`: give each column its own name with AS");
  EXPECT_EQ(refusal("MATCH (n) RETURN *, n.x AS n"),
            "duplicate result column `n`: give each column its own name with AS");
  EXPECT_EQ(SemanticError(SemanticError::DuplicateColumnName{"k"}).debug(),
            "DuplicateColumnName(\"k\")");
  EXPECT_EQ(SemanticError(SemanticError::UnprojectedSortVariable{"n"}).debug(),
            "UnprojectedSortVariable(\"n\")");
  // The variable `*` returns, named again, is the same column.
  accepted("MATCH (n) RETURN *, n");
  // A WITH binds each name once: a later item would hide an earlier one.
  const std::string twice = "duplicate variable `k` in WITH: give each item its own name with AS";
  EXPECT_EQ(refusal("MATCH (a), (b) WITH a.k, b.y AS k RETURN k"), twice);
  EXPECT_EQ(refusal("MATCH (a), (b) WITH a.k, b.k RETURN *"), twice);
  EXPECT_EQ(refusal("MATCH (k) WITH k, k RETURN k"), twice);
  EXPECT_EQ(refusal("MATCH (a) WITH a.x AS k, a.y AS k RETURN k"), "duplicate projection alias `k`");
  EXPECT_EQ(SemanticError(SemanticError::DuplicateWithVariable{"k"}).debug(),
            "DuplicateWithVariable(\"k\")");
}

// An aggregate folds rows; one among another aggregate's arguments has no
// rows of its own to fold.
TEST(ProjectionGrouping, NestedAggregatesAreRefused) {
  const auto nested = [](const std::string& name) {
    return "aggregate function `" + name + "` can't take another aggregate function in its arguments";
  };
  EXPECT_EQ(refusal("RETURN count(count(*)) AS c"), nested("count"));
  EXPECT_EQ(refusal("MATCH (n) RETURN sum(n.x + max(n.y)) AS s"), nested("sum"));
  EXPECT_EQ(refusal("MATCH (n) RETURN collect(DISTINCT [min(n.x)]) AS s"), nested("collect"));
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x AS x ORDER BY count(sum(n.y))"), nested("count"));
  EXPECT_EQ(refusal("MATCH (n) WITH percentileCont(avg(n.x), 0.5) AS p RETURN p"),
            nested("percentileCont"));
  // Side by side, or a builtin around an aggregate, is fine.
  accepted("MATCH (n) RETURN count(n) + sum(n.x) AS s, size(collect(n)) AS c");
  EXPECT_EQ(SemanticError(SemanticError::NestedAggregate{"count"}).debug(), "NestedAggregate(\"count\")");
}

// A variable a comprehension, quantifier or reduce binds holds one element at
// a time inside one row; an aggregate around which it is bound can't fold
// it, and one inside a subquery has no rows to fold at all. The arguments'
// own comprehensions, and aggregates of the rows inside a comprehension,
// are fine.
TEST(ProjectionGrouping, AggregatesOverExpressionVariablesAreRefused) {
  const auto over = [](const std::string& name, const std::string& var) {
    return "aggregate function `" + name + "` can't fold `" + var +
           "`: it is bound inside the expression around the aggregate, not by the rows";
  };
  EXPECT_EQ(refusal("UNWIND [1] AS x RETURN [y IN [1] | max(y)] AS l"), over("max", "y"));
  EXPECT_EQ(refusal("RETURN any(y IN [1] WHERE count(y) > 0) AS b"), over("count", "y"));
  EXPECT_EQ(refusal("RETURN reduce(a = 0, y IN [1] | sum(a)) AS r"), over("sum", "a"));
  EXPECT_EQ(refusal("RETURN [y IN [1] | [z IN [1] | min(y)]] AS l"), over("min", "y"));
  EXPECT_EQ(refusal("MATCH (n) RETURN [(n)-->(m) | count(m)] AS l"),
            "aggregate function `count` can't stand inside EXISTS, COUNT or a pattern "
            "comprehension: the subquery's matches are not rows it can fold");
  accepted("UNWIND [[1]] AS l RETURN l, max(size([y IN l | y])) AS m, [y IN l | count(*)] AS c");
  EXPECT_EQ(SemanticError(SemanticError::AggregateOverExpressionVariable{"max", "y"}).debug(),
            "AggregateOverExpressionVariable(\"max\", \"y\")");
  EXPECT_EQ(SemanticError(SemanticError::AggregateInSubquery{"count"}).debug(),
            "AggregateInSubquery(\"count\")");
}

TEST(ProjectionGrouping, CompoundItemsLiftTheirAggregates) {
  // n 0, outputs 1 and 2, the lifted count 3.
  const ResolvedQuery q = accepted("MATCH (n) RETURN n.x, count(*) + 1 AS c");
  const auto& ret = clause_at<ResolvedReturn>(q, 1);
  ASSERT_EQ(ret.lifted_aggregates.size(), 1u);
  const ResolvedProjection& hidden = ret.lifted_aggregates[0];
  EXPECT_EQ(hidden.output, VarId(3));
  EXPECT_EQ(*hidden.name, "  aggregate 3");
  EXPECT_FALSE(hidden.explicit_alias);
  EXPECT_EQ(debug_text(hidden.expr),
            "Function { function: Aggregate(Count), distinct: false, args: [] }");
  EXPECT_EQ(debug_text(ret.items[1].expr),
            "Binary { lhs: " + var(3) + ", op: Add, rhs: Literal(Integer(1)) }");
  EXPECT_EQ(debug_text(ret.items[0].expr), "Property { expr: " + var(0) + ", property: \"x\" }");

  // The grouping key inside the sum is read from its column.
  const ResolvedQuery key = accepted("MATCH (n) RETURN n.x, count(*) + n.x");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(key, 1).items[1].expr),
            "Binary { lhs: " + var(3) + ", op: Add, rhs: " + var(1) + " }");

  // Bare aggregates stay in their items.
  const ResolvedQuery bare = accepted("MATCH (n) RETURN n.x, count(n) AS c");
  EXPECT_TRUE(clause_at<ResolvedReturn>(bare, 1).lifted_aggregates.empty());
}

TEST(ProjectionGrouping, ValuesOutsideAggregatesMustBeGroupingKeys) {
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x, count(*) + n.y"), std::string("`expr") + kGroupingTail);
  EXPECT_EQ(refusal("MATCH (n) RETURN count(*) + n.x"), std::string("`expr") + kGroupingTail);
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x, n.y + sum(n.z) AS total"),
            std::string("`total") + kGroupingTail);
}

// `*` beside an aggregate groups by every variable `*` carries: each becomes
// a column of its own name, ahead of the written columns.
TEST(ProjectionGrouping, StarWithAggregationGroupsByTheCarriedVariables) {
  const ResolvedQuery q = accepted("MATCH (n)-->(m) WITH *, count(*) AS c RETURN n, m, c");
  const auto& with = clause_at<ResolvedWith>(q, 1);
  EXPECT_FALSE(with.include_existing);
  ASSERT_EQ(with.items.size(), 3u);
  EXPECT_EQ(*with.items[0].name, "m");
  EXPECT_EQ(*with.items[1].name, "n");
  EXPECT_EQ(*with.items[2].name, "c");
  // An explicit column of a carried name replaces it.
  const ResolvedQuery r = accepted("MATCH (n) RETURN *, n.x AS n, count(*) AS c");
  const auto& ret = clause_at<ResolvedReturn>(r, 1);
  ASSERT_EQ(ret.items.size(), 2u);
  EXPECT_EQ(*ret.items[0].name, "n");
  EXPECT_EQ(*ret.items[1].name, "c");
}

TEST(ProjectionOrderBy, AggregatingBodies) {
  const ResolvedQuery projected =
      accepted("MATCH (n) RETURN n.x AS x, sum(n.y) AS s ORDER BY sum(n.y)");
  const auto& r1 = clause_at<ResolvedReturn>(projected, 1);
  EXPECT_TRUE(r1.lifted_aggregates.empty());
  EXPECT_EQ(debug_text(r1.order[0].expr), var(r1.items[1].output.value));

  const ResolvedQuery lifted =
      accepted("MATCH (n) RETURN n.x AS x, sum(n.y) AS s ORDER BY max(n.z) DESC");
  const auto& r2 = clause_at<ResolvedReturn>(lifted, 1);
  ASSERT_EQ(r2.lifted_aggregates.size(), 1u);
  EXPECT_EQ(debug_text(r2.order[0].expr), var(r2.lifted_aggregates[0].output.value));
  EXPECT_EQ(r2.order[0].direction, SortDirection::Desc);
  EXPECT_EQ(r2.lifted_aggregates[0].span.start, 0u);

  // A grouping key inside a lifted sort key is read from its column.
  accepted("MATCH (n) RETURN n.w AS w, count(*) AS c ORDER BY max(n.z) + n.w");
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x AS x, count(*) AS c ORDER BY max(n.z) + n.w"),
            std::string("`ORDER BY") + kGroupingTail);

  EXPECT_EQ(refusal("MATCH (n) RETURN DISTINCT n.x AS x, count(*) AS c ORDER BY max(n.z)"),
            "ORDER BY can't aggregate here: after DISTINCT it can only sort by an aggregate that "
            "is projected");
  accepted("MATCH (n) RETURN DISTINCT n.x AS x, count(*) AS c ORDER BY count(*)");
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x ORDER BY count(*)"),
            "ORDER BY can't aggregate here: the projection doesn't aggregate");
  EXPECT_EQ(refusal("MATCH (n) RETURN * ORDER BY count(*)"),
            "ORDER BY can't aggregate here: the projection doesn't aggregate");
}

TEST(ProjectionOrderBy, ColumnNamesResolveBeforeVariables) {
  // After a rename the name means the column, not the variable it hides.
  const ResolvedQuery shadow = accepted("MATCH (n) RETURN n.x AS n ORDER BY n");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(shadow, 1).order[0].expr), var(1));
  const ResolvedQuery renamed = accepted("UNWIND [1] AS x WITH x, -x AS y WITH y AS x ORDER BY x RETURN x");
  // A column that carries a variable unchanged is read from that variable.
  const auto& first = clause_at<ResolvedWith>(renamed, 1);
  const auto& last = clause_at<ResolvedWith>(renamed, 2);
  EXPECT_EQ(debug_text(last.order[0].expr), var(first.items[1].output.value));

  const ResolvedQuery column = accepted("MATCH (n) RETURN n.x AS x ORDER BY x, toString(x), x.k");
  const auto& ret = clause_at<ResolvedReturn>(column, 1);
  EXPECT_EQ(debug_text(ret.order[0].expr), var(1));
  EXPECT_NE(debug_text(ret.order[1].expr).find("args: [" + var(1)), std::string::npos);
  EXPECT_EQ(debug_text(ret.order[2].expr), "Property { expr: " + var(1) + ", property: \"k\" }");

  // Through every form of the key, not only a bare name or a call.
  const ResolvedQuery compound = accepted(
      "MATCH (n) RETURN n.x AS x ORDER BY x + 1, -x, [x][0], CASE WHEN true THEN x END, {v: x}.v");
  const auto& keys = clause_at<ResolvedReturn>(compound, 1).order;
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(debug_text(keys[0].expr), "Binary { lhs: " + var(1) + ", op: Add, rhs: Literal(Integer(1)) }");
  for (const ResolvedSortItem& key : keys) {
    std::set<VarId> read;
    key.expr.collect_vars(read);
    EXPECT_EQ(read, (std::set<VarId>{VarId(1)})) << debug_text(key.expr);
  }
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x AS x SKIP x"), "unknown variable `x`");
  accepted("MATCH (n) RETURN n LIMIT n.k");
  // Without aggregation or DISTINCT the rows still hold n.
  accepted("MATCH (n) RETURN n.x AS x, n.z ORDER BY n.y");
}

TEST(ProjectionOrderBy, VariablesTheKeyDeclaresShadowColumns) {
  // x 0, the column x 1; the comprehension's x 2 reads the column in its
  // list and itself in its body.
  const ResolvedQuery q = accepted("UNWIND [1] AS x RETURN -x AS x ORDER BY [x IN [x] | -x][0]");
  const std::string key = debug_text(clause_at<ResolvedReturn>(q, 1).order[0].expr);
  EXPECT_NE(key.find("list: List([" + var(1) + "])"), std::string::npos) << key;
  EXPECT_EQ(key.find(var(0)), std::string::npos) << key;
}

TEST(ProjectionOrderBy, AggregateArgumentsReadTheInputRows) {
  // The column x (1) hides the variable x (0) outside aggregates only.
  const ResolvedQuery q =
      accepted("UNWIND [1] AS x RETURN x % 2 AS x, count(*) AS c ORDER BY max(x) + x");
  const auto& ret = clause_at<ResolvedReturn>(q, 1);
  ASSERT_EQ(ret.lifted_aggregates.size(), 1u);
  EXPECT_NE(debug_text(ret.lifted_aggregates[0].expr).find("args: [" + var(0) + "]"), std::string::npos);
  EXPECT_EQ(debug_text(ret.order[0].expr), "Binary { lhs: " + var(ret.lifted_aggregates[0].output.value) +
                                               ", op: Add, rhs: " + var(1) + " }");
  // A name only a column has: a key column's name reads the key's own
  // value in its group (its column, or the variable it carries), never its
  // expression evaluated a second time ...
  struct KeyRead {
    const char* query;
    std::uint32_t column;
  };
  for (const KeyRead& k : {
           KeyRead{"UNWIND [1] AS x RETURN x % 2 AS k, count(*) AS c ORDER BY max(k)", 1},
           KeyRead{"UNWIND [1] AS x RETURN x AS k, rand() AS r, count(*) AS c ORDER BY max(r)", 2},
           KeyRead{"UNWIND [1] AS x WITH x AS k, randomUUID() AS r, count(*) AS c ORDER BY min(r + '') "
                   "RETURN r",
                   2},
           KeyRead{"UNWIND [1] AS x RETURN rand() AS r, count(*) AS c ORDER BY sum(r * 2) DESC", 1},
           // A column that carries a variable reads the variable (0).
           KeyRead{"UNWIND [1] AS x RETURN x AS k, count(*) AS c ORDER BY max(k)", 0},
       }) {
    const ResolvedQuery key = accepted(k.query);
    std::vector<ResolvedProjection> lifted;
    if (const auto* r = key.clauses[1].get_if<ResolvedReturn>()) lifted = r->lifted_aggregates;
    if (const auto* w = key.clauses[1].get_if<ResolvedWith>()) lifted = w->lifted_aggregates;
    ASSERT_EQ(lifted.size(), 1u) << k.query;
    std::set<VarId> read;
    lifted[0].expr.collect_vars(read);
    EXPECT_EQ(read, (std::set<VarId>{VarId(k.column)})) << k.query << ": " << debug_text(lifted[0].expr);
    const std::string text = debug_text(lifted[0].expr);
    EXPECT_EQ(text.find("rand"), std::string::npos) << text;
    EXPECT_EQ(text.find("Mod"), std::string::npos) << text;
  }
  // A key whose expression gives one value is that expression too: the
  // aggregate over it is the projected item written over the expression,
  // also after DISTINCT; a key drawn anew is not.
  const ResolvedQuery same = accepted(
      "UNWIND [1] AS x RETURN DISTINCT x % 2 AS k, max(x % 2) AS m ORDER BY max(k)");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(same, 1).order[0].expr), var(2));
  EXPECT_TRUE(clause_at<ResolvedReturn>(same, 1).lifted_aggregates.empty());
  EXPECT_EQ(refusal("UNWIND [1] AS x RETURN DISTINCT rand() AS r, max(rand()) AS m ORDER BY max(r)"),
            "ORDER BY can't aggregate here: after DISTINCT it can only sort by an aggregate that is projected");
  // ... and an aggregate's column nests two aggregates.
  struct Nested {
    const char* query;
    const char* outer;
  };
  for (const Nested& n : {
           Nested{"UNWIND [1] AS x RETURN x AS k, count(*) AS c ORDER BY max(c)", "max"},
           Nested{"UNWIND [1] AS x RETURN x AS k, count(*) + 1 AS c ORDER BY sum(c) DESC", "sum"},
           Nested{"UNWIND [1] AS x RETURN DISTINCT x AS k, count(*) AS c ORDER BY max(c)", "max"},
           Nested{"UNWIND [1] AS x WITH x % 2 AS k, count(*) AS c ORDER BY 1 + collect(c)[0] LIMIT 1 RETURN k",
                  "collect"},
       }) {
    EXPECT_EQ(refusal(n.query), "aggregate function `" + std::string(n.outer) +
                                    "` can't take another aggregate function in its arguments")
        << n.query;
  }
}

TEST(ProjectionOrderBy, AfterAggregationOrDistinctOnlyProjectedValuesRemain) {
  const std::string dropped =
      "ORDER BY can't read `n` here: after DISTINCT or aggregation only the projected columns "
      "remain; project that value as its own column";
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x AS x, count(*) AS c ORDER BY n.y"), dropped);
  EXPECT_EQ(refusal("MATCH (n) RETURN DISTINCT n.x AS x ORDER BY n.y"), dropped);
  EXPECT_EQ(refusal("MATCH (n) WITH DISTINCT n.x AS x ORDER BY n.y RETURN x"), dropped);
  // The column n hides the node variable n.
  const ResolvedQuery column = accepted("MATCH (n) RETURN DISTINCT n.x AS n ORDER BY n");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(column, 1).order[0].expr), var(1));

  // Projected expressions and columns stay sortable.
  const ResolvedQuery distinct = accepted("MATCH (n) RETURN DISTINCT n.x AS x ORDER BY n.x, x");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(distinct, 1).order[0].expr),
            "Property { expr: " + var(0) + ", property: \"x\" }");
  const ResolvedQuery grouped =
      accepted("MATCH (n) RETURN n.x AS x, count(*) AS c ORDER BY n.x, n.x + 1");
  const auto& ret = clause_at<ResolvedReturn>(grouped, 1);
  EXPECT_EQ(debug_text(ret.order[0].expr), var(1));
  EXPECT_EQ(debug_text(ret.order[1].expr),
            "Binary { lhs: " + var(1) + ", op: Add, rhs: Literal(Integer(1)) }");
  const ResolvedQuery distinct_sum =
      accepted("MATCH (n) RETURN DISTINCT n.x AS x ORDER BY n.x * 2");
  EXPECT_EQ(debug_text(clause_at<ResolvedReturn>(distinct_sum, 1).order[0].expr),
            "Binary { lhs: " + var(1) + ", op: Mul, rhs: Literal(Integer(2)) }");
  // DISTINCT with `*` keeps the variables.
  accepted("MATCH (n) RETURN DISTINCT *, n.x AS x ORDER BY n.y");
}

TEST(ProjectionWith, ScopeAfterWithAndItsWhere) {
  accepted("WITH count(*) AS c WHERE c > 1 RETURN c");
  accepted("MATCH (n) WITH n.name WHERE name <> '' RETURN name");
  EXPECT_EQ(refusal("MATCH (a), (b) WITH a RETURN b"), "unknown variable `b`");

  // n 0, m 1; WITH *, 1 AS n: the column 2 rebinds n, m stays.
  const ResolvedQuery star = accepted("MATCH (n), (m) WITH *, 1 AS n RETURN n, m");
  const auto& with = clause_at<ResolvedWith>(star, 1);
  EXPECT_TRUE(with.include_existing);
  const auto& ret = clause_at<ResolvedReturn>(star, 2);
  EXPECT_EQ(debug_text(ret.items[0].expr), var(2));
  EXPECT_EQ(debug_text(ret.items[1].expr), var(1));

  // An aggregate in the WHERE after WITH would run row by row.
  EXPECT_EQ(refusal("MATCH (n) WITH n.x AS x WHERE count(*) > 1 RETURN x"),
            "aggregation functions are not allowed in WHERE clause");
  // So it would after an aggregating WITH: its groups are rows by then.
  EXPECT_EQ(refusal("MATCH (n) WITH count(*) AS c WHERE max(c) > 1 RETURN c"),
            "aggregation functions are not allowed in WHERE clause");
  // SKIP and LIMIT are read once, of no row.
  EXPECT_EQ(refusal("MATCH (n) RETURN count(*) AS c SKIP count(*)"),
            "aggregation functions are not allowed in SKIP clause");
  EXPECT_EQ(refusal("MATCH (n) WITH n LIMIT sum(1) RETURN n"),
            "aggregation functions are not allowed in LIMIT clause");
  EXPECT_EQ(refusal("MATCH (n) WITH n WHERE size([(n)-->(m) | count(m)]) > 0 RETURN n"),
            "aggregate function `count` can't stand inside EXISTS, COUNT or a pattern "
            "comprehension: the subquery's matches are not rows it can fold");

  // RETURN * names one column per variable, alphabetical, ahead of the
  // written items, whose outputs follow theirs.
  const ResolvedQuery only_star = accepted("MATCH (n) RETURN *");
  const auto& all = clause_at<ResolvedReturn>(only_star, 1);
  ASSERT_EQ(all.items.size(), 1u);
  EXPECT_EQ(*all.items[0].name, "n");
  EXPECT_EQ(debug_text(all.items[0].expr), var(0));
  EXPECT_FALSE(all.include_existing);
  const ResolvedQuery mixed = accepted("MATCH (b)-[r]->(a) WITH * RETURN *, a.x AS x, b");
  const auto& ret2 = clause_at<ResolvedReturn>(mixed, 2);
  EXPECT_EQ(names_of(ret2.items), (std::vector<std::string>{"a", "r", "x", "b"}));
  for (std::size_t i = 1; i < ret2.items.size(); ++i) EXPECT_LT(ret2.items[i - 1].output, ret2.items[i].output);
  EXPECT_EQ(refusal("MATCH (a), (b) RETURN *, a AS b"),
            "duplicate result column `b`: give each column its own name with AS");
}

// A count that reads a variable of the statement is accepted (it is
// refused when the statement runs) and recorded, naming the first such
// count in written order (a body's LIMIT before its SKIP) and the earliest
// bound variable it reads; the variables a count binds itself are none.
TEST(ProjectionCounts, TheFirstCountThatReadsAVariableIsRecorded) {
  struct Case {
    const char* text;
    const char* clause;  // null: no count reads a variable
    const char* name;
  };
  const Case cases[] = {
      {"MATCH (n) RETURN n LIMIT n.k", "LIMIT", "n"},
      {"UNWIND [1] AS k CALL { WITH k RETURN k AS x LIMIT k } RETURN x", "LIMIT", "k"},
      {"UNWIND [1] AS k WITH k SKIP k + 1 RETURN k", "SKIP", "k"},
      {"UNWIND [1] AS a UNWIND [2] AS b RETURN a LIMIT b + a", "LIMIT", "a"},
      {"UNWIND [1] AS k RETURN k SKIP k LIMIT k", "LIMIT", "k"},
      {"UNWIND [1] AS k RETURN k SKIP k LIMIT 1", "SKIP", "k"},
      {"UNWIND [1] AS a WITH a LIMIT a UNWIND [1] AS b RETURN b LIMIT b", "LIMIT", "a"},
      {"RETURN 1 AS x UNION UNWIND [1] AS b RETURN b AS x SKIP b", "SKIP", "b"},
      {"UNWIND [1] AS k RETURN k LIMIT size([x IN range(1, k) | x])", "LIMIT", "k"},
      {"UNWIND [1] AS k RETURN k LIMIT reduce(s = 0, x IN [1] | s + k)", "LIMIT", "k"},
      {"MATCH (n) RETURN n LIMIT size([(n)-->(m) | m])", "LIMIT", "n"},
      {"MATCH (n) RETURN n LIMIT CASE WHEN EXISTS { (n)--() } THEN 1 ELSE 2 END", "LIMIT", "n"},
      {"MATCH (n) RETURN n SKIP 1 LIMIT $l", nullptr, nullptr},
      {"MATCH (n) RETURN n LIMIT 1 + $l * 2", nullptr, nullptr},
      {"MATCH (n) RETURN n LIMIT size([x IN range(1, 3) | x])", nullptr, nullptr},
      {"MATCH (n) RETURN n LIMIT reduce(s = 0, x IN $xs | s + x)", nullptr, nullptr},
      {"MATCH (n) RETURN n LIMIT size([(a)-->(b) WHERE b.v > 1 | b])", nullptr, nullptr},
      {"MATCH (n) RETURN n LIMIT CASE WHEN EXISTS { (m)--() } THEN 1 ELSE 2 END", nullptr, nullptr},
      {"WITH 1 AS k UNWIND [1] AS x CALL { RETURN 1 AS y LIMIT $k } RETURN y", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const ResolvedQuery q = accepted(c.text);
    if (c.clause == nullptr) {
      EXPECT_FALSE(q.count_variable_read.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(q.count_variable_read.has_value()) << c.text;
    EXPECT_EQ(q.count_variable_read->clause, c.clause) << c.text;
    const std::uint32_t id = q.count_variable_read->variable.value;
    ASSERT_LT(id, q.variable_names.size()) << c.text;
    EXPECT_EQ(q.variable_names[id], c.name) << c.text;
  }
}

TEST(ProjectionWith, WithSkipLimitAndOrderAreKept) {
  const ResolvedQuery q =
      accepted("MATCH (n) WITH n ORDER BY n.x DESC SKIP 1 LIMIT $l WHERE n.y > 0 RETURN n");
  const auto& with = clause_at<ResolvedWith>(q, 1);
  ASSERT_EQ(with.order.size(), 1u);
  EXPECT_EQ(with.order[0].direction, SortDirection::Desc);
  ASSERT_TRUE(with.skip.has_value());
  EXPECT_EQ(debug_text(*with.skip), "Literal(Integer(1))");
  ASSERT_TRUE(with.limit.has_value());
  EXPECT_EQ(debug_text(*with.limit), "Parameter(\"l\")");
  EXPECT_TRUE(with.where_.has_value());
}

TEST(ProjectionHelpers, AggregatesAreLiftedOutOfComprehensionsNotSubqueries) {
  const ResolvedQuery q = accepted(
      "MATCH (n) RETURN [x IN [1] | count(*)] AS a, size([(n)-->(m) | m]) AS b");
  const auto& ret = clause_at<ResolvedReturn>(q, 1);
  // The comprehension's count is lifted out to fold the rows; the pattern
  // comprehension is no aggregate.
  EXPECT_EQ(ret.lifted_aggregates.size(), 1u);
  EXPECT_FALSE(expr_contains_aggregate(ret.items[1].expr));
  // An aggregate inside the pattern comprehension would have no rows there.
  EXPECT_EQ(refusal("MATCH (n) RETURN [x IN [1] | count(*)] AS a, "
                    "size([(n)-->(m) | count(m)]) AS b"),
            "aggregate function `count` can't stand inside EXISTS, COUNT or a pattern "
            "comprehension: the subquery's matches are not rows it can fold");
}

TEST(ProjectionUnionColumns, NamesAndCountsAreComparedWithTheFirstPart) {
  EXPECT_EQ(refusal("RETURN 1 AS a UNION RETURN 2 AS b"),
            "all UNION branches must return the same column names: expected `a`, got `b`");
  EXPECT_EQ(refusal("RETURN 1 AS a, 2 AS b UNION RETURN 3 AS a"),
            "all UNION branches must return the same number of columns: expected 2, got 1");
  accepted("MATCH (n) RETURN n.x UNION MATCH (m) RETURN m.x");
  accepted("WITH 1 AS a RETURN a UNION RETURN 2 AS a");
  // Derived names are names: compared as aliases are, position by position.
  EXPECT_EQ(refusal("MATCH (n) RETURN n.x UNION MATCH (m) RETURN m.y"),
            "all UNION branches must return the same column names: expected `x`, got `y`");
  EXPECT_EQ(refusal("WITH 1 AS a, 2 AS b RETURN a, b UNION WITH 1 AS a, 2 AS b RETURN b, a"),
            "all UNION branches must return the same column names: expected `a`, got `b`");
  EXPECT_EQ(refusal("MATCH (a)-->(b) RETURN a.name, b.name UNION MATCH (a)-->(b) RETURN b.name, a.name"),
            "all UNION branches must return the same column names: expected `a.name`, got `b.name`");
  EXPECT_EQ(refusal("RETURN count(*) UNION RETURN sum(1)"),
            "all UNION branches must return the same column names: expected `count`, got `sum`");
  accepted("WITH 1 AS a, 2 AS b RETURN a, b UNION ALL WITH 3 AS a RETURN a AS a, a AS b");
  // The third part is compared with the first, not with the second.
  accepted("RETURN 1 AS a UNION ALL RETURN 2 AS a UNION RETURN 3 AS a");
  EXPECT_EQ(refusal("RETURN 1 AS a UNION RETURN 2 AS a UNION RETURN 3 AS c"),
            "all UNION branches must return the same column names: expected `a`, got `c`");
  // Each part has its own names; ids and parameters carry on.
  EXPECT_EQ(refusal("MATCH (n) RETURN n UNION RETURN n"), "unknown variable `n`");
  const ResolvedQuery q = accepted("RETURN $a AS x UNION ALL RETURN $b AS x");
  ASSERT_EQ(q.unions.size(), 1u);
  EXPECT_TRUE(q.unions[0].all);
  const auto* second = q.unions[0].clauses[0].get_if<ResolvedReturn>();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->items[0].output, VarId(1));
  EXPECT_EQ(q.parameters, (std::set<std::string>{"a", "b"}));
  // An error inside a part comes before any column check.
  EXPECT_EQ(refusal("RETURN 1 AS a UNION RETURN x AS b"), "unknown variable `x`");
}

TEST(ProjectionUnionColumns, APartWithoutReturn) {
  // The first part returns nothing; a later part's values would be lost.
  EXPECT_EQ(refusal("CREATE (:A) UNION RETURN 1 AS x"),
            "all UNION branches must return the same number of columns: expected 0, got 1");
  accepted("CREATE (:A) UNION CREATE (:B)");
  accepted("RETURN 1 AS x UNION CREATE (:A)");
}

}  // namespace
}  // namespace zelk::analyzer
