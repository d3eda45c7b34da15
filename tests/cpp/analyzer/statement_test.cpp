/*
 * Checks which statements the analyzer accepts by comparing the full error text, or `ok`, with the
 * expected string. Most tests start from query text, which is parsed and given to a new Analyzer
 * each time, so no binding carries over from one statement to the next. The UNION test needs no
 * parser: small builders put resolved clauses together by hand and pass them straight to the
 * column check. Since messages are compared whole, rewording one in the analyzer means changing it
 * here too.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace zelk::analyzer {
namespace {

// Success comes back as the literal `ok`, so accepted and refused statements can share one table
// of expected strings. Text that does not parse makes the parse helper record a test failure and
// return an empty document, which is still analyzed, so the string returned then says nothing
// about the intended statement.
std::string analyze_error(std::string_view text) {
  Analyzer a;
  auto r = a.analyze(testing::parse(text));
  return r ? std::string("ok") : r.error().display();
}

TEST(StatementEntry, SchemaCommandsAndStandaloneCallAreRefused) {
  for (const char* text : {"CREATE INDEX idx FOR (n:Person) ON (n.name)", "DROP INDEX idx",
                           "SHOW INDEXES", "SHOW CONSTRAINTS", "DROP CONSTRAINT c",
                           "CREATE CONSTRAINT c FOR (n:P) REQUIRE n.id IS UNIQUE"}) {
    EXPECT_EQ(analyze_error(text),
              "unsupported feature: schema commands are dispatched outside the analyzer")
        << text;
  }
  // A standalone CALL of a procedure there is none of names it and the
  // procedures there are; a known one runs only where the statement road
  // routes it, before analysis.
  const std::string procedures =
      "(the procedures are db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, db.index.vector.queryNodes, db.index.vector.queryRelationships)";
  // The message holds the bare dotted name in all three spellings: neither the parentheses nor the
  // YIELD part changes it.
  for (const char* text : {"CALL db.labels()", "CALL db.labels", "CALL db.labels() YIELD label"}) {
    EXPECT_EQ(analyze_error(text), "unsupported feature: unknown procedure `db.labels` " + procedures) << text;
  }
  // One letter more than a known name is an unknown procedure, so names are matched whole and not
  // by prefix.
  EXPECT_EQ(analyze_error("CALL db.index.vector.queryNodesX('v', 1, [1.0])"),
            "unsupported feature: unknown procedure `db.index.vector.queryNodesX` " + procedures);
  // A known name gets past the name check and is refused with the other message.
  EXPECT_EQ(analyze_error("CALL db.index.vector.queryNodes('v', 1, [1.0])"),
            "unsupported feature: Standalone CALL is not yet supported by the analyzer");
  // Mixed case still counts as the known procedure; a case-sensitive lookup would give the
  // unknown-procedure message here.
  EXPECT_EQ(analyze_error("CALL DB.Index.Fulltext.QueryNodes('f', 'x')"),
            "unsupported feature: Standalone CALL is not yet supported by the analyzer");
}

// A variable a WITH did not carry, read after an unaliased item of that
// WITH read it, is refused saying what the item passed on and what to
// write; any other unknown variable keeps the plain text.
TEST(StatementEntry, AVariableAWithPassedOnInsideAColumnIsNamed) {
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name RETURN p.name"),
            "unknown variable `p`: WITH passes on `p.name` as the column `name`, not `p` itself; name such an item "
            "with AS (`p.name AS name`) and read that name, or carry `p` by listing it (`WITH p, p.name AS ...`)");
  // The derived column of a call is the function's name without its arguments, here `count`, while
  // the advice quotes the whole item.
  EXPECT_EQ(analyze_error("MATCH (a)-[r]->(b) WITH count(r) RETURN r"),
            "unknown variable `r`: WITH passes on `count(r)` as the column `count`, not `r` itself; name such an "
            "item with AS (`count(r) AS name`) and read that name, or carry `r` by listing it (`WITH r, count(r) "
            "AS ...`)");
  // The item already has an alias, so the advice to add one would be pointless and the plain text
  // is expected.
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name AS n RETURN p"), "unknown variable `p`");
  // The advice reaches back one WITH only: the second one carries `name` and no longer has an item
  // that read `p`.
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name WITH name RETURN p"), "unknown variable `p`");
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name RETURN x"), "unknown variable `x`");
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name RETURN name"), "ok");
  // Dropping `p` is no error in itself; only reading it afterwards is.
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name RETURN 1 AS one"), "ok");
  // A later MATCH binds `p` anew, so what an earlier WITH passed on must not get in the way of the
  // new variable.
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name WITH 1 AS x MATCH (p) RETURN p"), "ok");
  // Each UNION part starts afresh: the WITH of the first part must not add its advice to an error
  // in the second.
  EXPECT_EQ(analyze_error("MATCH (p) WITH p.name RETURN 1 AS one UNION RETURN p"), "unknown variable `p`");
}

TEST(StatementEntry, APartWithoutClausesOrReturnIsRefused) {
  Analyzer a;
  // The part is default-built and handed directly to the single-part step, without going through
  // the parser.
  auto r = a.analyze_single_part(ast::SinglePartQuery{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "unsupported feature: a query can only end in CALL { ... } when the subquery ends in an "
            "updating clause; add a RETURN");
}

// `+` beside a node or relationship is refused only when its other operand
// can never be a list; every other arithmetic operator and every ordering
// is refused whatever the other operand.
TEST(StatementEntry, EntityArithmeticIsRefusedOnlyWhereNoListCanJoin) {
  const std::string node = "`b` holds a node, which arithmetic and ordering comparisons don't take";
  const std::string rel = "`r` holds a relationship, which arithmetic and ordering comparisons don't take";
  // After this prefix `l` is a list of nodes, `b` and `c` are nodes, `r` is a relationship and `a`
  // is out of scope.
  const std::string head = "MATCH (a) WITH collect(a) AS l MATCH (b)-[r]->(c) ";
  // Operands whose type is open, such as `$p` or `c.tags`, pass, but `c.v - 1` can't give a list
  // and is refused. A CASE without ELSE may give null, which is accepted like `b + null`; with
  // `ELSE 2` both branches are numbers and it is refused. When both operands are entities the left
  // one is named: `b + r` reports the node, `r + b` the relationship.
  const std::pair<const char*, std::string> table[] = {
      // may be a list: runs
      {"RETURN l + b", "ok"},
      {"RETURN b + l", "ok"},
      {"RETURN (l) + b", "ok"},
      {"RETURN r + l", "ok"},
      {"RETURN [b] + b", "ok"},
      {"RETURN b + [1]", "ok"},
      {"RETURN coalesce(l, []) + b", "ok"},
      {"RETURN [x IN l | x] + b", "ok"},
      {"RETURN reduce(acc = [], x IN [1, 2] | acc + b)", "ok"},
      {"UNWIND [l] AS u RETURN u + b", "ok"},
      {"RETURN $p + b", "ok"},
      {"RETURN c.tags + b", "ok"},
      {"RETURN l[0..1] + b", "ok"},
      {"RETURN [l][0] + b", "ok"},
      {"RETURN CASE WHEN true THEN l ELSE [] END + b", "ok"},
      {"RETURN CASE WHEN true THEN 1 END + b", "ok"},
      {"RETURN l + b + b", "ok"},
      {"RETURN b + null", "ok"},
      {"RETURN b = c", "ok"},
      {"SET c.n = size(l + b)", "ok"},
      // never a list: refused
      {"RETURN b + 1", node},
      {"RETURN 1 + b", node},
      {"RETURN b + 'x'", node},
      {"RETURN b + 1.5", node},
      {"RETURN b + true", node},
      {"RETURN b + {k: 1}", node},
      {"RETURN b + c", node},
      {"RETURN b + r", node},
      {"RETURN r + b", rel},
      {"RETURN b + (1 + 2)", node},
      {"RETURN b + (c.v - 1)", node},
      {"RETURN b + (1 < 2)", node},
      {"RETURN b + -c.v", node},
      {"RETURN b + CASE WHEN true THEN 1 ELSE 2 END", node},
      {"WITH b, c AS l RETURN l + b", "`l` holds a node, which arithmetic and ordering comparisons don't take"},
      {"RETURN b - 1", node},
      {"RETURN b - l", node},
      {"RETURN b * 2", node},
      {"RETURN l * b", node},
      {"RETURN b / 2", node},
      {"RETURN b % 2", node},
      {"RETURN b ^ 2", node},
      {"RETURN -b", node},
      {"RETURN b < l", node},
      {"RETURN r >= 1", rel},
      {"SET c.n = b + 1", node},
  };
  for (const auto& [tail, want] : table) {
    EXPECT_EQ(analyze_error(head + tail), want) << tail;
  }
  // A variable-length relationship variable holds a list.
  EXPECT_EQ(analyze_error("MATCH ()-[rs*1..2]->(), ()-[r]->() RETURN rs + r, r + rs"), "ok");
  // Being matched beside `rs` does not make `r` a list: it is still one relationship.
  EXPECT_EQ(analyze_error("MATCH ()-[rs*1..2]->(), ()-[r]->() RETURN r + 1"), rel);
}

// Builds a RETURN from pairs of column name and whether an alias was written. Each item is the
// literal 1, so parts differ only in their column names, alias flags and number. Ids count up from
// 100, clear of the VarId(1) that part() uses: two columns get 100 and 101.
ResolvedClause returning(std::vector<std::pair<std::string, bool>> columns) {
  ResolvedReturn ret;
  std::uint32_t next = 100;
  for (auto& [name, alias] : columns) {
    ret.items.push_back(ResolvedProjection{literal_integer(1), VarId(next++),
                                           std::make_shared<const std::string>(name), alias, {}});
  }
  return ret;
}

// The UNWIND in front means the RETURN is not the first clause, so the check has to look past
// other clauses to find it.
std::vector<ResolvedClause> part(std::vector<std::pair<std::string, bool>> columns) {
  std::vector<ResolvedClause> clauses;
  clauses.push_back(ResolvedUnwind{literal_null(), VarId(1)});
  clauses.push_back(returning(std::move(columns)));
  return clauses;
}

std::vector<ResolvedClause> updating_only() {
  std::vector<ResolvedClause> clauses;
  clauses.push_back(ResolvedCreate{});
  return clauses;
}

std::string check(std::vector<ResolvedClause> first, std::vector<ResolvedUnionPart> unions) {
  auto r = check_union_columns(first, unions);
  return r ? std::string("ok") : r.error().display();
}

TEST(StatementEntry, UnionColumnCheck) {
  using P = std::vector<std::pair<std::string, bool>>;
  EXPECT_EQ(check(part(P{{"a", true}}), {{part(P{{"b", true}}), false}}),
            "all UNION branches must return the same column names: expected `a`, got `b`");
  // The names differ as well, but the count is reported: 2 against 1 is settled before names are
  // compared.
  EXPECT_EQ(check(part(P{{"a", true}, {"b", true}}), {{part(P{{"c", true}}), true}}),
            "all UNION branches must return the same number of columns: expected 2, got 1");
  // A name is compared however it was given: derived names as aliases.
  EXPECT_EQ(check(part(P{{"x", false}}), {{part(P{{"y", false}}), false}}),
            "all UNION branches must return the same column names: expected `x`, got `y`");
  // Columns are matched by position, not as a set, and the first position that differs is the one
  // reported.
  EXPECT_EQ(check(part(P{{"a", false}, {"b", false}}), {{part(P{{"b", false}, {"a", false}}), true}}),
            "all UNION branches must return the same column names: expected `a`, got `b`");
  // Whether the alias was written or derived plays no part; only the name counts.
  EXPECT_EQ(check(part(P{{"a", false}}), {{part(P{{"a", true}}), false}}), "ok");
  EXPECT_EQ(check(part(P{{"a", false}, {"b", false}}), {{part(P{{"a", false}, {"b", false}}), false}}),
            "ok");
  EXPECT_EQ(check(part(P{{"expr", false}}), {{part(P{{"a", true}}), false}}),
            "all UNION branches must return the same column names: expected `expr`, got `a`");
  // Every part is compared with the first, not with its neighbour.
  EXPECT_EQ(check(part(P{{"a", true}}),
                  {{part(P{{"a", true}}), false}, {part(P{{"a", false}}), true}}),
            "ok");
  EXPECT_EQ(check(part(P{{"a", false}}),
                  {{part(P{{"a", false}}), false}, {part(P{{"c", false}}), true}}),
            "all UNION branches must return the same column names: expected `a`, got `c`");
  // A later part without RETURN is not compared; a first part without one
  // counts as returning no column, so a later part's values are not lost.
  EXPECT_EQ(check(part(P{{"a", true}}), {{updating_only(), false}, {part(P{{"a", true}}), false}}),
            "ok");
  // The check stops at the first part that fails, so the message says 1 and not the 2 of the third
  // part.
  EXPECT_EQ(check(updating_only(), {{part(P{{"a", true}}), false}, {part(P{{"b", true}, {"c", true}}), false}}),
            "all UNION branches must return the same number of columns: expected 0, got 1");
  EXPECT_EQ(check(updating_only(), {{updating_only(), false}}), "ok");
  // The last top-level RETURN counts; RETURNs inside CALL bodies do not.
  std::vector<ResolvedClause> with_call;
  // The id listed beside the body is the one returning() gives its first column, `z`.
  with_call.push_back(ResolvedCallSubquery{part(P{{"z", true}}), {VarId(100)}});
  // The only RETURN so far sits in the subquery body, so there is no column info at all, which
  // differs from an empty list.
  EXPECT_FALSE(return_column_info(with_call));
  with_call.push_back(returning(P{{"a", true}}));
  auto info = return_column_info(with_call);
  ASSERT_TRUE(info);
  // One column, not two: `z` from the body is not added to the outer RETURN's columns.
  ASSERT_EQ(info->size(), 1u);
  EXPECT_EQ((*info)[0].name, "a");
  EXPECT_TRUE((*info)[0].explicit_alias);
}

}  // namespace
}  // namespace zelk::analyzer
