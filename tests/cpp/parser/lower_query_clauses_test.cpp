// Query, reading clause and projection lowering, through parse_query: UNION
// parts, the two shapes of a single query, CALL { } subqueries, MATCH,
// UNWIND, in-query and standalone CALL, YIELD, WITH and RETURN bodies.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ast/debug_text.hpp"
#include "lower_query_support.hpp"
#include "parser/parse_query.hpp"

namespace zelk::parser::testing {
namespace {

using ast::ReadingClause;

// Parses and lowers one statement, turning a failure into an exception that carries the text and
// the error. gtest's ASSERT macros return void, so a helper that returns a value can't use them;
// the exception fails the calling test instead.
ast::Document lowered(const std::string& text) {
  auto document = parse_query(text);
  if (!document) throw std::runtime_error(text + ": " + document.error().display());
  // The move takes the tree out of the result. Without it `*document` would be copied, since it is
  // part of a local and not the local itself.
  return std::move(*document);
}

// Gives a reference into the caller's tree, so the Document must be held in a named variable for
// as long as the body is used. A query without RETURN throws here rather than dereferencing an
// empty optional.
const ast::ProjectionBody& returned(const ast::SinglePartQuery& query) {
  if (!query.return_clause) throw std::runtime_error("no RETURN");
  return query.return_clause->body;
}

TEST(LowerQuery, UnionParts) {
  //                  0         1         2         3         4
  //                  01234567890123456789012345678901234567890123
  const std::string text = "CREATE () UNION CREATE () UNION ALL CREATE ()";
  // Spans are half-open offsets into the statement. The text is 45 characters long, so the last
  // part runs to 45.
  const ast::Document document = lowered(text);
  const ast::RegularQuery& query = regular(document);
  EXPECT_EQ(query.span, (Span{0, text.size()}));
  // The part ends at 10, not 9: the blank between `CREATE ()` and the first UNION belongs to the
  // part before it. The next part then starts exactly on its UNION keyword, so the three spans
  // join without gaps.
  EXPECT_EQ(single_part(query.first).span, (Span{0, 10}));
  // An ASSERT, because the indexing below would be out of bounds if a part were lost.
  ASSERT_EQ(query.unions.size(), 2u);
  EXPECT_FALSE(query.unions[0].all);
  EXPECT_EQ(query.unions[0].span, (Span{10, 26}));
  EXPECT_TRUE(query.unions[1].all);
  EXPECT_EQ(query.unions[1].span, (Span{26, text.size()}));
  EXPECT_EQ(single_part(query.unions[1].query).updating_clauses.size(), 1u);
}

// In `RETURN * ;` the star is at 7, the blank at 8 and the semicolon at 9. Query, RETURN clause
// and projection body all end at 9, so they take in the blank but not the semicolon, while the
// star item itself stops at 8.
TEST(LowerQuery, RegularQuerySpanKeepsItsTrailingBlank) {
  const ast::Document document = lowered("RETURN * ;");
  const ast::RegularQuery& query = regular(document);
  EXPECT_EQ(query.span, (Span{0, 9}));
  const ast::SinglePartQuery& part = single_part(query.first);
  EXPECT_TRUE(part.reading_clauses.empty());
  EXPECT_TRUE(part.updating_clauses.empty());
  ASSERT_TRUE(part.return_clause.has_value());
  EXPECT_EQ(part.return_clause->span, (Span{0, 9}));
  EXPECT_EQ(part.return_clause->body.span, (Span{7, 9}));
  ASSERT_EQ(part.return_clause->body.items.size(), 1u);
  EXPECT_EQ(as<ast::ProjectionItem::Star>(part.return_clause->body.items[0]).span, (Span{7, 8}));
}

TEST(LowerQuery, MultiPartQuery) {
  //                                      0         1         2         3
  //                                      01234567890123456789012345678901234567
  const ast::Document document = lowered("MATCH () WITH * MATCH () WITH * RETURN *");
  // Each WITH closes a query part, and what follows the last WITH becomes the tail. Here that
  // gives parts at 0 to 16 and 16 to 32, and a tail holding nothing but the RETURN at 32.
  const ast::MultiPartQuery& query = multi_part(regular(document).first);
  ASSERT_EQ(query.query_parts.size(), 2u);
  EXPECT_EQ(query.query_parts[0].reading_clauses.size(), 1u);
  EXPECT_EQ(query.query_parts[0].span, (Span{0, 16}));
  // The WITH span starts at its keyword and shares its end with the part, because WITH is the
  // part's last clause.
  EXPECT_EQ(query.query_parts[0].with.span, (Span{9, 16}));
  EXPECT_FALSE(query.query_parts[0].with.where_.has_value());
  EXPECT_EQ(query.query_parts[1].reading_clauses.size(), 1u);
  EXPECT_EQ(query.query_parts[1].span, (Span{16, 32}));
  EXPECT_TRUE(query.tail->reading_clauses.empty());
  EXPECT_TRUE(query.tail->updating_clauses.empty());
  EXPECT_EQ(query.tail->return_clause->span, (Span{32, 40}));
}

TEST(LowerQuery, CallSubqueries) {
  // As a reading clause before RETURN, and as the last clause of the query.
  for (const std::string text : {"MATCH () CALL { MATCH () RETURN * } RETURN *", "MATCH () CALL { MATCH () RETURN * }"}) {
    SCOPED_TRACE(text);
    const ast::Document document = lowered(text);
    const ast::SinglePartQuery& query = first_part(document);
    ASSERT_EQ(query.reading_clauses.size(), 2u);
    const auto& call = as<ReadingClause::CallSubquery>(query.reading_clauses[1]);
    // The clause runs from CALL at 9 to just past the closing brace at 34. The query inside starts
    // at its MATCH, at 16, and ends at 34, so it keeps the blank before the brace but neither
    // brace.
    EXPECT_EQ(call.span, (Span{9, 35}));
    EXPECT_EQ(call.query->span, (Span{16, 34}));
    EXPECT_EQ(single_part(call.query->first).reading_clauses.size(), 1u);
    // The first text ends with an outer RETURN and the second with the brace. The RETURN inside
    // the braces must not show up as the outer query's own.
    EXPECT_EQ(query.return_clause.has_value(), text.ends_with("RETURN *"));
  }
  // UNION parts inside the braces stay with the subquery.
  const ast::Document document = lowered("CALL { CREATE () UNION ALL CALL { CREATE () } } UNION CREATE ()");
  // The outer UNION is plain and the inner one is UNION ALL, so the `all` flags show which query
  // each part was attached to. A part that leaked out of the braces would change both the count
  // and the flag.
  const ast::RegularQuery& outer = regular(document);
  ASSERT_EQ(outer.unions.size(), 1u);
  EXPECT_FALSE(outer.unions[0].all);
  const auto& call = as<ReadingClause::CallSubquery>(single_part(outer.first).reading_clauses.at(0));
  ASSERT_EQ(call.query->unions.size(), 1u);
  EXPECT_TRUE(call.query->unions[0].all);
  const auto& nested = as<ReadingClause::CallSubquery>(single_part(call.query->unions[0].query).reading_clauses.at(0));
  // The offsets of a subquery nested two deep still count from the start of the whole statement:
  // the second CALL stands at 27 and its brace closes at 44.
  EXPECT_EQ(nested.span, (Span{27, 45}));
}

TEST(LowerQuery, OptionalMatchWithoutWhere) {
  const ast::Document document = lowered("OPTIONAL MATCH () MATCH () RETURN *");
  const ast::SinglePartQuery& query = first_part(document);
  // `at` throws on a missing clause, which fails the test, where plain indexing would be undefined
  // behaviour.
  const auto& optional = as<ReadingClause::Match>(query.reading_clauses.at(0));
  EXPECT_TRUE(optional.optional);
  EXPECT_FALSE(optional.where_.has_value());
  // The span starts at OPTIONAL, not at MATCH, and ends at 18 where the next MATCH begins.
  EXPECT_EQ(optional.span, (Span{0, 18}));
  // The flag belongs to one clause; the plain MATCH that follows must not inherit it.
  EXPECT_FALSE(as<ReadingClause::Match>(query.reading_clauses.at(1)).optional);
}

TEST(LowerQuery, UnionsOfReturns) {
  // The statements in the tests above hold only `()` and `*`. From here on they contain literals,
  // variables and other expressions, so the macro stands at the head of each such test.
  ZELK_NEEDS_EXPRESSION_LOWERING();
  const ast::Document document = lowered("RETURN 1 UNION RETURN 2 UNION ALL RETURN 3");
  const ast::RegularQuery& query = regular(document);
  ASSERT_EQ(query.unions.size(), 2u);
  EXPECT_FALSE(query.unions[0].all);
  EXPECT_TRUE(query.unions[1].all);
  EXPECT_EQ(query.unions[1].span, (Span{24, 42}));
  EXPECT_EQ(returned(first_part(document)).items.size(), 1u);
}

TEST(LowerQuery, WithWhereAndTail) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  const ast::Document document = lowered("MATCH (n) WITH n WHERE n.x > 1 RETURN n");
  const ast::MultiPartQuery& query = multi_part(regular(document).first);
  ASSERT_EQ(query.query_parts.size(), 1u);
  const ast::With& with = query.query_parts[0].with;
  // WHERE is part of the WITH clause: the span goes from WITH at 10 over the condition and the
  // blank at 30, up to RETURN at 31. The condition is stored beside the projection body, not in
  // it.
  EXPECT_EQ(with.span, (Span{10, 31}));
  ASSERT_TRUE(with.where_.has_value());
  EXPECT_EQ(with.body.items.size(), 1u);
  EXPECT_TRUE(query.tail->reading_clauses.empty());
  EXPECT_EQ(query.tail->return_clause->span, (Span{31, 39}));
}

TEST(LowerQuery, MatchWhereAndUnwind) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  //                                      0         1         2         3         4
  //                                      0123456789012345678901234567890123456789012345
  const ast::Document document = lowered("OPTIONAL MATCH (n) WHERE n.x > 1 UNWIND $list AS item RETURN item");
  const ast::SinglePartQuery& query = first_part(document);
  const auto& match = as<ReadingClause::Match>(query.reading_clauses.at(0));
  EXPECT_TRUE(match.optional);
  EXPECT_TRUE(match.where_.has_value());
  // The condition and the blank after it at 32 lie inside the MATCH span, so it ends where UNWIND
  // starts.
  EXPECT_EQ(match.span, (Span{0, 33}));
  const auto& unwind = as<ReadingClause::Unwind>(query.reading_clauses.at(1));
  // The parameter's name is stored without its dollar sign.
  EXPECT_EQ(as<ast::Expr::Parameter>(unwind.expr).name, "list");
  EXPECT_EQ(unwind.variable, (ast::Variable{"item", {49, 53}}));
  // Unlike the MATCH before it, this clause ends right at its last token: `item` covers 49 to 53,
  // and the blank at 53 stays outside.
  EXPECT_EQ(unwind.span, (Span{33, 53}));
}

TEST(LowerQuery, InQueryCalls) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  {
    //                                      0         1         2         3         4
    //                                      0123456789012345678901234567890123456789012345678
    const ast::Document document = lowered("CALL db.labels() YIELD label AS l WHERE l <> 'A' RETURN l");
    const auto& call = as<ReadingClause::InQueryCall>(first_part(document).reading_clauses.at(0));
    // The dotted name is split into its parts, while its span covers the name as written, 5 to 14.
    // The invocation's span adds the parentheses and ends at 16.
    EXPECT_EQ(call.procedure.name.parts, (std::vector<std::string>{"db", "labels"}));
    EXPECT_EQ(call.procedure.name.span, (Span{5, 14}));
    EXPECT_TRUE(call.procedure.args.empty());
    EXPECT_EQ(call.procedure.span, (Span{5, 16}));
    ASSERT_EQ(call.yield_items.size(), 1u);
    EXPECT_EQ(call.yield_items[0].field, "label");
    EXPECT_EQ(call.yield_items[0].variable, (ast::Variable{"l", {32, 33}}));
    // With AS, the item spans from the output field at 23 to the end of the new name at 33,
    // whereas the variable spans the new name alone.
    EXPECT_EQ(call.yield_items[0].span, (Span{23, 33}));
    EXPECT_TRUE(call.where_.has_value());
  }
  {
    const ast::Document document =
        lowered("CALL db.index.fulltext.queryNodes('idx', 'text') YIELD node, score WHERE score > 1 RETURN node");
    const auto& call = as<ReadingClause::InQueryCall>(first_part(document).reading_clauses.at(0));
    EXPECT_EQ(call.procedure.name.parts.size(), 4u);
    EXPECT_EQ(call.procedure.args.size(), 2u);
    ASSERT_EQ(call.yield_items.size(), 2u);
    // Without AS the item binds the output's own name, spanning the item
    // (which keeps the blank before WHERE).
    EXPECT_FALSE(call.yield_items[0].field.has_value());
    EXPECT_EQ(call.yield_items[0].variable, (ast::Variable{"node", {55, 59}}));
    // `score` itself ends at 66, so 67 includes the blank. `node` is followed directly by a comma
    // and ends at 59 without one.
    EXPECT_EQ(call.yield_items[1].variable, (ast::Variable{"score", {61, 67}}));
    EXPECT_TRUE(call.where_.has_value());
  }
  // Inside a query YIELD * leaves no mark: only the spans differ.
  const ast::Document star = lowered("CALL p() YIELD * RETURN 1");
  const ast::Document plain = lowered("CALL p() RETURN 1");
  const auto& with_star = as<ReadingClause::InQueryCall>(first_part(star).reading_clauses.at(0));
  const auto& without = as<ReadingClause::InQueryCall>(first_part(plain).reading_clauses.at(0));
  EXPECT_TRUE(with_star.yield_items.empty());
  EXPECT_EQ(with_star.span, (Span{0, 17}));
  EXPECT_EQ(without.span, (Span{0, 9}));
  // The procedure stands at the same offsets in both statements, so the two renderings can be
  // compared as they are, even where they print spans.
  EXPECT_EQ(ast::debug_text(with_star.procedure), ast::debug_text(without.procedure));
}

TEST(LowerQuery, StandaloneCalls) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  // One row for each form of a standalone call. `invocation` is true when the name is followed by
  // parentheses; `args` is compared only then, so its zero in the other rows has no effect.
  struct Case {
    std::string text;
    bool invocation;
    std::size_t args;
    std::size_t items;
    bool star;
  };
  const std::vector<Case> cases = {
      {"CALL db.index.fulltext.queryNodes('people', 'ann') YIELD *", true, 2, 0, true},
      {"CALL db.index.fulltext.queryNodes", false, 0, 0, false},
      {"CALL db.labels()", true, 0, 0, false},
      {"CALL db.labels() YIELD label AS l, x", true, 0, 2, false},
      {"CALL db.labels YIELD label;", false, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ast::Document document = lowered(c.text);
    // `std::get` throws when the variant holds another alternative, so a call lowered as a regular
    // query fails here and not in a later check.
    const auto& call = std::get<ast::StandaloneCall>(std::get<ast::Query>(document.node).node);
    EXPECT_EQ(call.procedure.is<ast::ProcedureInvocation>(), c.invocation);
    if (c.invocation) {
      EXPECT_EQ(as<ast::ProcedureInvocation>(call.procedure).args.size(), c.args);
    }
    EXPECT_EQ(call.yield_items.size(), c.items);
    // A standalone call records `YIELD *` in a flag of its own, with the item list left empty.
    // That keeps it apart from a call without YIELD, whose list is empty too.
    EXPECT_EQ(call.yield_star, c.star);
    // Only the start is compared, as the rows differ in length and one ends in a semicolon.
    EXPECT_EQ(call.span.start, 0u);
  }
  const ast::Document document = lowered("CALL db.labels");
  const auto& call = std::get<ast::StandaloneCall>(std::get<ast::Query>(document.node).node);
  // Without parentheses the procedure is a bare name, a different alternative from an invocation
  // with no arguments.
  EXPECT_EQ(as<ast::ProcedureName>(call.procedure).parts, (std::vector<std::string>{"db", "labels"}));
  EXPECT_EQ(call.span, (Span{0, 14}));
}

TEST(LowerQuery, ProjectionBodies) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  {
    const ast::Document document = lowered("MATCH (n) RETURN DISTINCT n ORDER BY n.age DESC, n.name SKIP 1 LIMIT 10");
    const ast::ProjectionBody& body = returned(first_part(document));
    EXPECT_TRUE(body.distinct);
    ASSERT_EQ(body.items.size(), 1u);
    ASSERT_EQ(body.order_by.size(), 2u);
    EXPECT_EQ(body.order_by[0].direction, ast::SortDirection::Desc);
    // `n.name` has no direction word, so it gets ascending order; the DESC of the item before it
    // does not carry over.
    EXPECT_EQ(body.order_by[1].direction, ast::SortDirection::Asc);
    EXPECT_TRUE(body.skip.has_value());
    EXPECT_TRUE(body.limit.has_value());
  }
  {
    const ast::Document document = lowered("MATCH (a) RETURN a ORDER BY a, b DESC, c ASCENDING, d ASC, e DESCENDING");
    const ast::ProjectionBody& body = returned(first_part(document));
    std::vector<ast::SortDirection> directions;
    for (const ast::SortItem& item : body.order_by) directions.push_back(item.direction);
    using enum ast::SortDirection;
    // Comparing the whole list checks number and order together. The short and long spellings give
    // the same value, and `a`, with no word at all, counts as ascending.
    EXPECT_EQ(directions, (std::vector<ast::SortDirection>{Asc, Desc, Asc, Asc, Desc}));
    // The direction word is part of the sort item: `b` is at 31 and DESC ends at 37.
    EXPECT_EQ(body.order_by[1].span, (Span{31, 37}));
    EXPECT_FALSE(body.skip.has_value());
    EXPECT_FALSE(body.limit.has_value());
  }
  {
    const ast::Document document = lowered("MATCH (a) WITH DISTINCT a ORDER BY a SKIP 2 LIMIT 3 RETURN a");
    // DISTINCT, SKIP and LIMIT are kept in the body of a WITH just as in that of a RETURN; WHERE
    // is the clause's own field.
    const ast::With& with = multi_part(regular(document).first).query_parts.at(0).with;
    EXPECT_TRUE(with.body.distinct);
    EXPECT_TRUE(with.body.skip.has_value());
    EXPECT_TRUE(with.body.limit.has_value());
    EXPECT_FALSE(with.where_.has_value());
  }
}

TEST(LowerQuery, ProjectionItems) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  {
    //                                      0         1         2
    //                                      0123456789012345678901234
    const ast::Document document = lowered("MATCH (n) RETURN n, *, n.name AS name");
    const std::vector<ast::ProjectionItem>& items = returned(first_part(document)).items;
    // Items stay in the order written, so a star may stand between two expressions.
    ASSERT_EQ(items.size(), 3u);
    const auto& first = as<ast::ProjectionItem::Expression>(items[0]);
    EXPECT_FALSE(first.alias.has_value());
    EXPECT_EQ(first.span, (Span{17, 18}));
    EXPECT_EQ(as<ast::ProjectionItem::Star>(items[1]).span, (Span{20, 21}));
    const auto& third = as<ast::ProjectionItem::Expression>(items[2]);
    // An empty optional never equals a variable, so this one comparison also proves that the alias
    // is there.
    EXPECT_EQ(third.alias, (ast::Variable{"name", {33, 37}}));
    EXPECT_EQ(third.span, (Span{23, 37}));
  }
  {
    const ast::Document document = lowered("MATCH (a), (b) WITH a, b AS c WHERE c > 0 RETURN c");
    const ast::With& with = multi_part(regular(document).first).query_parts.at(0).with;
    ASSERT_EQ(with.body.items.size(), 2u);
    EXPECT_FALSE(as<ast::ProjectionItem::Expression>(with.body.items[0]).alias.has_value());
    EXPECT_EQ(as<ast::ProjectionItem::Expression>(with.body.items[1]).alias->name, "c");
    EXPECT_TRUE(with.where_.has_value());
  }
}

// An error inside a nested subquery comes back unchanged, with its span in
// the whole statement.
TEST(LowerQuery, ErrorsInsideSubqueriesPassUnchanged) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  // The number is 2^63, one more than a signed 64-bit integer can hold. It is the first expression
  // in the statement and sits two subqueries deep.
  const std::string text = "MATCH (n) CALL { CALL { RETURN 9223372036854775808 AS x } RETURN 1 AS y } RETURN n";
  Parsed p(text);
  const Node literal = p.all(Rule::expression).at(0);
  // The expected error comes from lowering the literal's own node in the tree of the full
  // statement, so the test needs no copy of the message.
  const auto expected = lower_expression(literal);
  ASSERT_FALSE(expected.has_value());
  const auto document = parse_query(text);
  ASSERT_FALSE(document.has_value());
  EXPECT_EQ(document.error(), expected.error());
  // The literal starts at 31. An error whose offsets were counted from a subquery's start would
  // fall below that.
  EXPECT_GE(document.error().span.start, 31u);
}

// parse_query keeps no state: calls on many threads at once give the trees
// a single thread gives.
TEST(LowerQuery, ConcurrentCallsAgree) {
  // The fourth text fails in lowering and the fifth in the grammar, so threads compare error
  // reports as well as trees.
  const std::vector<std::string> texts = {
      "CREATE ()-[*1..3]->(), ((()<--()))",
      "MATCH () WITH * MATCH () CALL { CREATE () } UNION ALL CREATE shortestPath(()-[*]-())",
      "CALL { CALL { MERGE () RETURN * } RETURN * } RETURN *",
      "CREATE ()-[*0x10]->()",
      "RETURN 1; RETURN 2",
  };
  // Reduces either outcome to a string, which makes success and failure comparable in the same
  // way.
  auto render = [](const std::string& text) {
    auto document = parse_query(text);
    return document ? ast::debug_text(*document) : document.error().debug();
  };
  // The reference results are computed before any thread starts, and the threads only read them.
  std::vector<std::string> expected;
  for (const std::string& text : texts) expected.push_back(render(text));
  // Each thread counts in its own element, so no lock is needed, and the result is checked on the
  // main thread after the joins.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads are running. The rest is
    // captured by reference and outlives the threads thanks to the joins below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          // The starting text is shifted by the thread's number, so that different statements are
          // in work at the same time. Thread 7, for example, starts at index 7 % 5 = 2.
          if (render(texts[(i + static_cast<std::size_t>(t)) % texts.size()]) !=
              expected[(i + static_cast<std::size_t>(t)) % texts.size()]) {
            ++mismatches[static_cast<std::size_t>(t)];
          }
        }
      }
    });
  }
  // The joins must come before `mismatches` is read, and destroying a thread that is still
  // joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
  // Shows that the first reference is a real tree. If every call failed with the same report, the
  // comparison above would still agree.
  EXPECT_TRUE(expected[0].starts_with("Query(Regular(")) << expected[0].substr(0, 80);
}

}  // namespace
}  // namespace zelk::parser::testing
