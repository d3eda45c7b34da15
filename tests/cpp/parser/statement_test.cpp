// Statements, queries, clauses, patterns and the schema commands: which texts
// are statements, and the tree shapes the lowering relies on.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

// Checks the grammar by running the real parser on short texts and comparing what comes back.
// Lists of texts go through expect_statements, which only asks whether parsing succeeds. Finer
// checks go through shape and node_text, which parse their text anew, take the first node of a
// given rule and turn it into a string to compare. Where a text holds several nodes of one rule, a
// test parses it directly and indexes into find_all. The tests share no state, so their order does
// not matter.
void expect_statements(const std::vector<const char*>& texts, bool accepted) {
  for (const char* text : texts) {
    auto tree = parse(text);
    // One comparison serves both directions. An unexpected rejection prints "rejected: ", the text
    // and the parser's message. An unexpected success prints "accepted: " and the text alone,
    // because error() is read only when there is no tree. EXPECT lets the loop go on, so one run
    // reports every wrong text in the list.
    EXPECT_EQ(tree.has_value(), accepted) << (accepted ? "rejected: " : "accepted: ") << text
                                          << (tree ? "" : "\n" + tree.error().message);
  }
}

// The child rules of the first `rule` node in the parse of `text`.
std::string shape(std::string_view text, Rule rule) {
  auto tree = parse(text);
  EXPECT_TRUE(tree.has_value()) << text << "\n" << (tree ? "" : tree.error().message);
  // EXPECT_TRUE records the failure but does not stop, and ASSERT_TRUE cannot be used in a
  // function that returns a value. This return therefore keeps the empty result from being
  // dereferenced, and the marker makes the caller's comparison fail too.
  if (!tree) return "<error>";
  auto node = find_rule(tree->root(), rule);
  return node ? child_rules(*node) : "<none>";
}

// Returns the source text that the first `rule` node covers, blanks included. It is used where the
// exact end of a node matters, which child rule names cannot show. The result is a separate
// string, so it does not depend on the local tree.
std::string node_text(std::string_view text, Rule rule) {
  auto tree = parse(text);
  EXPECT_TRUE(tree.has_value()) << text;
  if (!tree) return "<error>";
  auto node = find_rule(tree->root(), rule);
  return node ? std::string(node->text()) : "<none>";
}

// A query has to end in RETURN, an updating clause or a CALL. A procedure call may stand alone
// even without parentheses, and one closing ";" is allowed with blanks and comments around it.
TEST(Statement, Queries) {
  expect_statements(
      {
          "RETURN 1",
          "CREATE (n)",
          "MATCH (n) CALL { MATCH (m) RETURN m }",
          "CALL { RETURN 1 }",
          "MATCH (n) WITH n MATCH (m) RETURN n, m",
          "MATCH (n) WITH n WITH n RETURN n",
          "RETURN 1 UNION RETURN 2 UNION ALL RETURN 3",
          "CALL db.index.fulltext.queryNodes('people', 'ann') YIELD node",
          "CALL db.index.fulltext.queryNodes",
          "CALL db.index.fulltext.queryNodes()",
          "CALL db.index.fulltext.queryNodes('people', 'ann') YIELD node RETURN node",
          "RETURN 1;",
          "MATCH (n) RETURN n;",
          "  /* lead */ RETURN 1 /* a */ ; // trail",
          "UNWIND [1, 2] AS x CREATE (:N {v: x}) RETURN count(*)",
          "MATCH (a) MERGE (a)-[:R]->(b:B) WITH a, b MATCH (b)--(c) DELETE c RETURN a",
      },
      true);
  // MATCH or WITH alone leaves the query unfinished, a second ";" or a second statement is left
  // over after the first, and RETURN needs at least one item.
  expect_statements({"MATCH (n)", "RETURN 1;;", "RETURN 1; RETURN 2", "MATCH (n) RETURN n;;", "WITH 1 AS x",
                     "RETURN 1 RETURN 2", "RETURN"},
                    false);
}

// Fixes how a query is divided into parts, which code that walks the tree depends on. A change to
// the grammar that accepts the same texts but nests them differently fails here.
TEST(Statement, QueryShapes) {
  EXPECT_EQ(shape("RETURN 1", Rule::single_part_query), "return_clause");
  EXPECT_EQ(shape("CREATE (n)", Rule::single_part_query), "updating_clause");
  // A CALL subquery that ends the query is a direct child of single_part_query and is not wrapped
  // in reading_clause, unlike the MATCH before it.
  EXPECT_EQ(shape("MATCH (n) CALL { MATCH (m) RETURN m }", Rule::single_part_query),
            "reading_clause call_subquery_clause");
  EXPECT_EQ(shape("CALL { RETURN 1 }", Rule::single_part_query), "call_subquery_clause");
  // Each WITH closes one query_part, and what follows the last WITH is the single_part_query. One
  // WITH gives one part, and the two in the next check give two.
  EXPECT_EQ(shape("MATCH (n) WITH n MATCH (m) RETURN n, m", Rule::multi_part_query),
            "query_part single_part_query");
  EXPECT_EQ(shape("MATCH (n) WITH n WITH n RETURN n", Rule::multi_part_query),
            "query_part query_part single_part_query");
  // Unions form a flat list in source order, with no nesting to the left or right: three queries
  // and two union_clause nodes alternate as siblings.
  EXPECT_EQ(shape("RETURN 1 UNION RETURN 2 UNION ALL RETURN 3", Rule::regular_query),
            "single_query union_clause single_query union_clause single_query");
  // shape sees only the first match, so the second union has to be fetched with find_all to show
  // that ALL belongs to it and not to the first.
  auto tree = parse("RETURN 1 UNION RETURN 2 UNION ALL RETURN 3");
  ASSERT_TRUE(tree);
  auto unions = find_all(tree->root(), Rule::union_clause);
  // ASSERT stops the test here if the count is wrong, because the next lines index the list
  // without a check.
  ASSERT_EQ(unions.size(), 2u);
  EXPECT_EQ(child_rules(unions[0]), "UNION");
  EXPECT_EQ(child_rules(unions[1]), "UNION ALL");
  EXPECT_EQ(shape("CALL db.index.fulltext.queryNodes('people', 'ann') YIELD node", Rule::statement),
            "standalone_call");
  // Without parentheses the call holds a bare procedure_name, while an empty pair gives a
  // procedure_invocation. The tree thus keeps "no argument list" apart from "no arguments".
  EXPECT_EQ(shape("CALL db.index.fulltext.queryNodes", Rule::standalone_call), "CALL procedure_name");
  EXPECT_EQ(shape("CALL db.index.fulltext.queryNodes()", Rule::standalone_call), "CALL procedure_invocation");
  // Once a RETURN follows, the call is no longer a standalone_call. It becomes an in_query_call
  // inside a reading_clause.
  EXPECT_EQ(shape("CALL db.x('a') YIELD node RETURN node", Rule::reading_clause), "in_query_call");
  // The ";" leaves no node of its own, while the end of input does, as EOI.
  EXPECT_EQ(shape("RETURN 1;", Rule::query), "statement EOI");
  // The blank before the ";" lies inside the query nodes.
  EXPECT_EQ(node_text("RETURN 1 ;", Rule::regular_query), "RETURN 1 ");
}

// Covers the clauses that feed rows into a query and the bodies of RETURN and WITH. Keywords match
// in either case, and a WHERE may follow a call even without YIELD.
TEST(Statement, ReadingClausesAndProjections) {
  expect_statements(
      {
          "OPTIONAL MATCH (n) RETURN n",
          "optional match (n) return n",
          "CALL { MATCH (n) RETURN n } RETURN 1",
          "CALL db.labels() YIELD label WHERE label <> 'A' RETURN label",
          "CALL p() WHERE x > 1 RETURN x",
          "CALL db.labels() YIELD * RETURN 1",
          "RETURN *, n AS m",
          "RETURN DISTINCT n ORDER BY n.x DESC, n.y SKIP 1 LIMIT 2",
          "MATCH (n) RETURN n ORDER BY n ASCENDING",
          "UNWIND $list AS x RETURN x",
          "MATCH (n) WITH DISTINCT n.a AS a WHERE a > 1 RETURN a",
      },
      true);
  // In order: OPTIONAL goes only with MATCH here, UNWIND needs its AS name, a call inside a query
  // needs parentheses although a standalone one does not, SKIP must come before LIMIT, and AS must
  // be followed by a name.
  expect_statements(
      {
          "OPTIONAL UNWIND [1] AS x RETURN x",
          "UNWIND [1, 2] RETURN 1",
          "CALL db.labels YIELD label RETURN label",
          "MATCH (n) RETURN n LIMIT 1 SKIP 1",
          "RETURN n AS",
      },
      false);
  EXPECT_EQ(shape("OPTIONAL MATCH (n) RETURN n", Rule::match_clause), "OPTIONAL MATCH pattern");
  EXPECT_EQ(shape("MATCH (n) WHERE n.a RETURN n", Rule::match_clause), "MATCH pattern where_clause");
  // Braces leave no node, so the inner query is the sole child after CALL.
  EXPECT_EQ(shape("CALL { MATCH (n) RETURN n } RETURN 1", Rule::call_subquery), "CALL regular_query");
  EXPECT_EQ(shape("CALL db.labels() YIELD label WHERE label <> 'A' RETURN label", Rule::in_query_call),
            "CALL procedure_invocation yield_clause where_clause");
  EXPECT_EQ(shape("CALL p() WHERE x > 1 RETURN x", Rule::in_query_call), "CALL procedure_invocation where_clause");
  EXPECT_EQ(shape("CALL db.labels() YIELD * RETURN 1", Rule::yield_clause), "YIELD STAR");
  EXPECT_EQ(shape("CALL p() YIELD a AS b, c RETURN b", Rule::yield_items), "yield_item yield_item");
  // The name produced by the procedure is a symbolic_name and the alias a variable, so the two
  // sides of AS can be told apart by rule.
  EXPECT_EQ(shape("CALL p() YIELD a AS b, c RETURN b", Rule::yield_item), "symbolic_name AS variable");
  EXPECT_EQ(shape("RETURN *, n AS m", Rule::projection_items), "projection_item projection_item");
  // The "*" is an ordinary projection_item that wraps a star node, which is why it can share a
  // list with n AS m.
  EXPECT_EQ(shape("RETURN *, n AS m", Rule::projection_item), "star");
  EXPECT_EQ(shape("RETURN *, n AS m", Rule::star), "STAR");
  EXPECT_EQ(shape("RETURN DISTINCT n ORDER BY n.x DESC, n.y SKIP 1 LIMIT 2", Rule::projection_body),
            "DISTINCT projection_items order_clause skip_clause limit_clause");
  EXPECT_EQ(shape("RETURN DISTINCT n ORDER BY n.x DESC, n.y SKIP 1 LIMIT 2", Rule::order_clause),
            "ORDER BY sort_item sort_item");
  // This sees the first of the two sort items. The second, n.y, is written without a direction.
  EXPECT_EQ(shape("RETURN DISTINCT n ORDER BY n.x DESC, n.y SKIP 1 LIMIT 2", Rule::sort_item), "expression DESC");
  EXPECT_EQ(shape("MATCH (n) RETURN n ORDER BY n ASCENDING", Rule::sort_item), "expression ASCENDING");
  EXPECT_EQ(shape("UNWIND [1] AS x RETURN x", Rule::unwind_clause), "UNWIND expression AS variable");
  EXPECT_EQ(shape("MATCH (n) WITH n WHERE n.a RETURN n", Rule::with_clause), "WITH projection_body where_clause");
  // Spans: whitespace before an absent optional part stays inside the node;
  // a list of two entries ends right after its last entry.
  EXPECT_EQ(node_text("MATCH (n) RETURN n", Rule::match_clause), "MATCH (n) ");
  EXPECT_EQ(node_text("RETURN x ORDER BY a ASC , b DESC LIMIT 1", Rule::order_clause), "ORDER BY a ASC , b DESC");
  EXPECT_EQ(node_text("RETURN x ORDER BY a ASC LIMIT 1", Rule::order_clause), "ORDER BY a ASC ");
  // The blank after b stays inside although the list has two entries: a bare b could still go on,
  // for instance with AS. In the order clause above, DESC had already completed the last entry.
  EXPECT_EQ(node_text("RETURN a , b ORDER BY a", Rule::projection_items), "a , b ");
  // UNWIND ends with a required variable, so nothing optional can draw the following blank into
  // the node.
  EXPECT_EQ(node_text("UNWIND x AS y RETURN y", Rule::unwind_clause), "UNWIND x AS y");
}

TEST(Statement, UpdatingClauses) {
  expect_statements(
      {
          "create (a)",
          "CrEaTe (a)",
          "MERGE (a)-[:R]->(b) ON MATCH SET a.seen = true ON CREATE SET a.new = true, b.new = true "
          "ON MATCH SET b.x = 1",
          "MATCH (n) DETACH DELETE n",
          "MATCH (n), (m) DELETE n, m",
          "MATCH p = (n)-[r]->() DELETE n, r, p",
          "WITH [1] AS list DELETE list[0]",
          "MATCH (n), (m) SET n.a = 1, m = {b: 2}, n += {c: 3}, n:A|B",
          "SET n.a.b = 1",
          "SET n = $map",
          "SET n += $map",
          "SET n:A:B",
          "SET n :A",
          "MATCH (n) REMOVE n:A:B, n.name",
          "REMOVE n.a.b",
          "REMOVE n",
          "FOREACH (x IN [1, 2] | CREATE (:N {v: x}))",
          "FOREACH (x IN l | FOREACH (y IN x | SET y.a = 1) REMOVE x.b)",
      },
      true);
  // Keywords must end at a word boundary, so CREATEX fails. MERGE takes one pattern, += works on a
  // whole variable and not on a property, and a FOREACH body needs at least one clause, all of
  // them updating. In a label list no colon may follow "|".
  expect_statements(
      {
          "CREATEX (a)",
          "MERGE (a), (b)",
          "MERGE (n) ON SET n.a = 1",
          "MATCH (n) DETACH n",
          "SET n.a += 1",
          "SET (n).a = 1",
          "FOREACH (x IN [1, 2] | )",
          "FOREACH (x IN [1, 2] | MATCH (n) CREATE (n))",
          "REMOVE n:A|:B",
      },
      false);
  // Pins the message as well as the rejection: after ON, the parser names exactly the two keywords
  // that could follow.
  EXPECT_EQ(error_summary("MERGE (n) ON SET n.a = 1"), "expected CREATE or MATCH");
  auto tree = parse(
      "MERGE (a)-[:R]->(b) ON MATCH SET a.seen = true ON CREATE SET a.new = true, b.new = true "
      "ON MATCH SET b.x = 1");
  ASSERT_TRUE(tree);
  // ON MATCH may occur twice, and the actions are neither merged nor sorted. The three appear as
  // siblings in source order, which the checks on the first two actions confirm.
  EXPECT_EQ(child_rules(*find_rule(tree->root(), Rule::merge_clause)),
            "MERGE pattern_part merge_action merge_action merge_action");
  auto actions = find_all(tree->root(), Rule::merge_action);
  EXPECT_EQ(child_rules(actions[0]), "ON MATCH set_clause");
  EXPECT_EQ(child_rules(actions[1]), "ON CREATE set_clause");

  tree = parse("MATCH (n), (m) SET n.a = 1, m = {b: 2}, n += {c: 3}, n:A|B");
  ASSERT_TRUE(tree);
  // SET has four forms, and only the children of set_item tell them apart: a property target with
  // eq, a variable with eq, a variable with plus_eq, and a variable with labels. Code that reads
  // the tree must test for the operator node to separate replacing from adding.
  auto items = find_all(tree->root(), Rule::set_item);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(child_rules(items[0]), "property_set_target eq expression");
  EXPECT_EQ(child_rules(items[1]), "variable eq expression");
  EXPECT_EQ(child_rules(items[2]), "variable plus_eq expression");
  EXPECT_EQ(child_rules(items[3]), "variable node_labels");
  // Each ".key" step is its own property_lookup, so n.a.b gives the variable and two lookups.
  EXPECT_EQ(shape("SET n.a.b = 1", Rule::property_set_target), "variable property_lookup property_lookup");

  tree = parse("MATCH (n) REMOVE n:A:B, n.name");
  ASSERT_TRUE(tree);
  items = find_all(tree->root(), Rule::remove_item);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(child_rules(items[0]), "variable node_labels");
  // A property to remove is parsed as a general expression, not as a property_set_target as in
  // SET. This fits with the bare REMOVE n being accepted above, so the grammar alone does not
  // guarantee a property here.
  EXPECT_EQ(child_rules(items[1]), "expression");

  EXPECT_EQ(shape("MATCH (n) DETACH DELETE n", Rule::delete_clause), "DETACH DELETE expression");
  // The search finds the outer FOREACH first. Its nested FOREACH counts as one updating_clause and
  // the REMOVE as the second, while the parentheses and "|" leave no nodes.
  EXPECT_EQ(shape("FOREACH (x IN l | FOREACH (y IN x | SET y.a = 1) REMOVE x.b)", Rule::foreach_clause),
            "FOREACH variable IN expression updating_clause updating_clause");
  // The MERGE clause keeps its trailing blank; FOREACH ends at its ")".
  EXPECT_EQ(node_text("MERGE (n) RETURN n", Rule::merge_clause), "MERGE (n) ");
  EXPECT_EQ(node_text("FOREACH (x IN l | SET x.a = 1) RETURN 1", Rule::foreach_clause),
            "FOREACH (x IN l | SET x.a = 1)");
}

// Each entry is only a pattern, placed between MATCH and RETURN 1 to make a full statement.
// Failures print the pattern alone.
TEST(Statement, Patterns) {
  // Typographic dashes and arrowheads count like the plain ones, and range bounds may be
  // hexadecimal or have a leading zero. A relationship type may repeat the colon after "|", as in
  // [r:T|:U], which node labels may not.
  const char* accepted[] = {
      "(a)-->(b)",        "(a)<--(b)",     "(a)--(b)",          "(a)<-->(b)",
      "(a)-[r]-(b)",      "(a)-[r]->(b)",  "(a)<-[r]-(b)",      "(a)<-[r]->(b)",
      "(a)\u2013[r]\u2014>(b)",            "(n:A|B)",           "(n:A:B)",
      "(n : A | B)",      "()-[r:T|:U]-()", "()-[r:T|U]-()",    "()-[r:T*1..3 {w: 1}]-()",
      "()-[* 1 .. 3]-()", "()-[*]-()",     "()-[*2]-()",        "()-[*2..]-()",
      "()-[*..3]-()",     "()-[*..]-()",   "()-[*0x2..010]-()", "p = (a)-->(b)",
      "shortestPath ( (a)-[*]-(b) )",      "ShortestPath((a))", "allShortestPaths((a)-[*]->(b))",
      "((a))",            "((a)-->(b))",   "(a {x: 1}), (b $props)",
      "(a)-[:KNOWS]->(b)<-[:LIKES]-(c)",
  };
  // A relationship without brackets needs two dashes, so (a)->(b) fails. Inside the brackets the
  // order is fixed: types, then range, then properties. A range bound cannot be negative, a named
  // path needs "=", and a parenthesised pattern cannot be continued with another hop.
  const char* rejected[] = {
      "(a)->(b)",          "(a)<-(b)",           "(a)-(b)",       "(n:A|:B)",
      "()-[*1..3 :T]-()",  "()-[r {w: 1} :T]-()", "()-[*-1]-()",   "p (a)",
      "((a)-->(b))-->(c)", "shortestPaths((a))",  "(a)-[r]->>(b)",
  };
  for (const char* pattern : accepted) {
    EXPECT_TRUE(parse(std::string("MATCH ") + pattern + " RETURN 1").has_value()) << pattern;
  }
  for (const char* pattern : rejected) {
    EXPECT_FALSE(parse(std::string("MATCH ") + pattern + " RETURN 1").has_value()) << pattern;
  }
  EXPECT_EQ(shape("MATCH p = (a)-->(b) RETURN p", Rule::pattern_part), "variable eq anonymous_pattern_part");
  EXPECT_EQ(shape("MATCH (a)-->(b), (c) RETURN 1", Rule::pattern), "pattern_part pattern_part");
  // The first node stands alone and each hop becomes one pattern_element_chain, so two
  // relationships give two chains.
  EXPECT_EQ(shape("MATCH (a)-->(b)<--(c) RETURN 1", Rule::pattern_element),
            "node_pattern pattern_element_chain pattern_element_chain");
  // Extra parentheses are kept as one pattern_element inside another, so a reader of the tree has
  // to descend through them to reach the node.
  EXPECT_EQ(shape("MATCH ((a)) RETURN 1", Rule::pattern_element), "pattern_element");
  EXPECT_EQ(shape("MATCH shortestPath((a)-[*]-(b)) RETURN 1", Rule::shortest_path_pattern),
            "SHORTEST_PATH pattern_element");
  EXPECT_EQ(shape("MATCH (n:A:B {x: 1}) RETURN 1", Rule::node_pattern), "variable node_labels properties");
  // Three labels give two sets, so a node_label_set can hold more than one name and its count is
  // not the number of labels.
  EXPECT_EQ(shape("MATCH (:A|B:C) RETURN 1", Rule::node_labels), "node_label_set node_label_set");
  // Plain dashes leave nothing behind, so a relationship without direction or details has no
  // children at all.
  EXPECT_EQ(shape("MATCH (a)--(b) RETURN 1", Rule::relationship_pattern), "");
  // Both arrowheads are kept as separate children. Direction is read from which of them are
  // present, and here both are.
  EXPECT_EQ(shape("MATCH (a)<-[r]->(b) RETURN 1", Rule::relationship_pattern),
            "left_arrow relationship_detail right_arrow");
  EXPECT_EQ(shape("MATCH ()-[r:T|:U*2.. $p]-() RETURN 1", Rule::relationship_detail),
            "variable relationship_types range_literal properties");
  EXPECT_EQ(shape("MATCH ()-[r:T|:U]-() RETURN 1", Rule::relationship_types), "rel_type_name rel_type_name");
  EXPECT_EQ(shape("MATCH ()-[*2..3]-() RETURN 1", Rule::range_literal), "STAR integer_literal integer_literal");
  // The ".." has no node, so *2, *2.. and *..3 have the same children: STAR and one
  // integer_literal. Only the text of the node tells them apart, which is why the span has to
  // include the dots.
  EXPECT_EQ(node_text("MATCH ()-[*2..]-() RETURN 1", Rule::range_literal), "*2..");
  EXPECT_EQ(shape("MATCH (a $p) RETURN 1", Rule::properties), "parameter");
}

// Covers creating, showing and dropping indexes. The name is optional on CREATE but required on
// DROP, and it may be a parameter.
TEST(Statement, IndexCommands) {
  expect_statements(
      {
          "CREATE INDEX FOR (n:Person) ON (n.name)",
          "CREATE RANGE INDEX person_name IF NOT EXISTS FOR (n:Person) ON (n.name, n.age) OPTIONS {}",
          "create index for (n:Person) on (n.name)",
          "CREATE INDEX FOR ( n : Person ) ON ( n . name )",
          "CREATE FULLTEXT INDEX docs FOR (d:Doc|Note) ON EACH [d.title, d.body]",
          "CREATE FULLTEXT INDEX docs FOR (d:Doc) ON EACH [d.title]",
          "CREATE FULLTEXT INDEX FOR ()-[r:A|B]->() ON EACH [r.t]",
          "CREATE LOOKUP INDEX FOR (n) ON EACH node.labels(n)",
          "CREATE LOOKUP INDEX FOR ()-[r]-() ON EACH edge.type(r)",
          "CREATE LOOKUP INDEX FOR ()-[ r ]- >() ON EACH edge.type ( r )",
          "CREATE TEXT INDEX t FOR ()-[r:T]->() ON (r.p)",
          "CREATE VECTOR INDEX v FOR (n:Doc) ON (n.embedding) OPTIONS {indexConfig: {`vector.dimensions`: 3}}",
          "CREATE POINT INDEX $name FOR (n:Place) ON (n.location)",
          "CREATE INDEX `if` FOR (n:L) ON (n.p)",
          "CREATE INDEX format FOR (n:L) ON (n.p)",
          "SHOW INDEXES",
          "SHOW INDEX",
          "SHOW ALL INDEXES",
          "SHOW VECTOR INDEX YIELD *",
          "DROP INDEX idx",
          "DROP INDEX $name IF EXISTS",
          "drop index idx if exists;",
      },
      true);
  // An unquoted if is not taken as a name, though `if` in backquotes is, and so is format, which
  // merely starts with FOR. Relationship patterns need empty end nodes and may not point left,
  // property lists need parentheses, and ALL goes before INDEXES.
  expect_statements(
      {
          "CREATE INDEX FOR () ON EACH node.labels(n)",
          "CREATE INDEX FOR ()<-[r:T]-() ON (r.p)",
          "CREATE INDEX FOR (a)-[r:T]->(b) ON (r.p)",
          "CREATE INDEX if FOR (n:L) ON (n.p)",
          "CREATE INDEX FOR (n:A|:B) ON (n.p)",
          "CREATE INDEX FOR (n:L) ON n.p",
          "SHOW INDEXES ALL",
          "DROP INDEX",
          "DROP INDEX IF EXISTS",
      },
      false);
  EXPECT_EQ(shape("CREATE RANGE INDEX person_name IF NOT EXISTS FOR (n:Person) ON (n.name, n.age) OPTIONS {}",
                  Rule::create_index_command),
            "CREATE index_kind INDEX index_name_spec if_not_exists FOR index_pattern ON index_property_spec "
            "index_options");
  // Optional parts that are not written leave no placeholder. Compared with the full command
  // above, the child at a given position changes, so children must be found by rule and not by
  // index.
  EXPECT_EQ(shape("CREATE INDEX FOR (n:Person) ON (n.name)", Rule::create_index_command),
            "CREATE INDEX FOR index_pattern ON index_property_spec");
  // Several labels joined by "|" give a fulltext_node_pattern. With a single label, the same kind
  // of command gives the general indexed_node_pattern, as checked below, so code handling
  // full-text indexes meets both.
  EXPECT_EQ(shape("CREATE FULLTEXT INDEX docs FOR (d:Doc|Note) ON EACH [d.title, d.body]", Rule::index_pattern),
            "fulltext_node_pattern");
  EXPECT_EQ(shape("CREATE FULLTEXT INDEX docs FOR (d:Doc|Note) ON EACH [d.title, d.body]",
                  Rule::index_property_each),
            "EACH index_property index_property");
  EXPECT_EQ(shape("CREATE FULLTEXT INDEX docs FOR (d:Doc) ON EACH [d.title]", Rule::index_pattern),
            "indexed_node_pattern");
  EXPECT_EQ(shape("CREATE LOOKUP INDEX FOR (n) ON EACH node.labels(n)", Rule::index_token_func),
            "LABELS_FN index_var");
  // Direction shows only as the presence of right_arrow. The undirected pattern in the next check
  // has no such child.
  EXPECT_EQ(shape("CREATE LOOKUP INDEX FOR ()-[r]->() ON EACH edge.type(r)", Rule::lookup_rel_pattern),
            "index_var right_arrow");
  EXPECT_EQ(shape("CREATE INDEX FOR ()-[r:T]-() ON (r.p)", Rule::indexed_rel_pattern), "index_var rel_type_name");
  EXPECT_EQ(shape("CREATE POINT INDEX $name FOR (n:Place) ON (n.location)", Rule::index_name_spec), "parameter");
  EXPECT_EQ(shape("SHOW VECTOR INDEX YIELD *", Rule::show_indexes_command),
            "SHOW show_index_filter INDEX show_pipeline");
  EXPECT_EQ(shape("DROP INDEX $name IF EXISTS", Rule::drop_index_command),
            "DROP_KW INDEX index_name_spec if_exists");
  EXPECT_EQ(shape("DROP INDEX idx", Rule::statement), "schema_command");
}

// Covers constraints, including the type expressions after "::". Names such as format and iffy,
// which begin with the letters of FOR and IF, check that a keyword is matched only as a whole
// word.
TEST(Statement, ConstraintCommands) {
  expect_statements(
      {
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT format FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT iffy FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT `FOR` FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT $name FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT c IF NOT EXISTS FOR (n:L) REQUIRE n.p IS NOT NULL",
          "CREATE CONSTRAINT c FOR ()-[r:T]-() REQUIRE r.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR ( /* a */ )-[r:T]->( ) REQUIRE r.p IS RELATIONSHIP KEY",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a) IS UNIQUE",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS::INTEGER",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: INTEGER | STRING",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<LIST<INTEGER NOT NULL> NOT NULL>",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<VECTOR<FLOAT32>(3) NOT NULL>",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<STRING>",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LOCAL DATETIME | ZONED TIME | MAP | ANY",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: VECTOR<INTEGER8>(16)",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: VECTOR<INT8>(16)",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: VECTOR<FLOAT64>(0x10)",
          "create constraint c for (n:L) require n.p is unique",
          "DROP CONSTRAINT c",
          "DROP CONSTRAINT c IF EXISTS",
          "SHOW CONSTRAINTS",
          "SHOW CONSTRAINT",
          "show constraints",
          "SHOW CONSTRAINTS YIELD *",
      },
      true);
  // Unlike an index, a constraint must have a name. It applies to a variable with exactly one
  // label or type, end nodes must be empty, and several properties need parentheses. A VECTOR type
  // needs its size, and NOT must be followed by NULL.
  expect_statements(
      {
          "CREATE CONSTRAINT FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT IF NOT EXISTS FOR (n:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (n) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (:L) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (n:A|B) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (n:A:B) REQUIRE n.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR ()<-[r:T]-() REQUIRE r.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (a)-[r:T]-(b) REQUIRE r.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (:A)-[r:T]-(:B) REQUIRE r.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR ()-[:T]-() REQUIRE r.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR ()-[r:T|U]-() REQUIRE r.p IS UNIQUE",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.a, n.b IS NODE KEY",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS TYPED INTEGER",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS ::",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<STRING NOT>",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: VECTOR<FLOAT32>",
          "CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p",
          "DROP CONSTRAINT IF EXISTS c",
          "DROP CONSTRAINT",
      },
      false);
  EXPECT_EQ(shape("CREATE CONSTRAINT c IF NOT EXISTS FOR (n:L) REQUIRE n.p IS NOT NULL",
                  Rule::create_constraint_command),
            "CREATE CONSTRAINT constraint_name_spec if_not_exists FOR constraint_pattern REQUIRE "
            "constraint_property_spec constraint_requirement");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS NOT NULL", Rule::constraint_requirement),
            "IS NOT NULL");
  // The parentheses show up as a constraint_property_group that holds the properties in order. A
  // group may also hold one property, as (n.a) in the accepted list.
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY", Rule::constraint_property_group),
            "constraint_property constraint_property");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE (n.a, n.b) IS NODE KEY", Rule::constraint_requirement),
            "IS NODE KEY");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: INTEGER | STRING", Rule::constraint_type_expr),
            "constraint_type_term constraint_type_term");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: INTEGER", Rule::constraint_requirement),
            "IS type_predicate constraint_type_expr");
  // NOT NULL after the element type is a child of the list type, next to the constraint_type_term
  // and not inside it. Code that reads only the term would miss it.
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LIST<STRING NOT NULL>",
                  Rule::constraint_list_type),
            "LIST constraint_type_term NOT NULL");
  // The two words LOCAL DATETIME make a single node, so a scalar type can be recognised by one
  // child rule.
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: LOCAL DATETIME", Rule::constraint_scalar_type),
            "LOCAL_DATETIME");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: MAP", Rule::constraint_scalar_type), "MAP_T");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: ANY", Rule::constraint_scalar_type), "ANY_T");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS :: VECTOR<INTEGER8>(16)", Rule::vector_coord_type),
            "INTEGER8");
  EXPECT_EQ(shape("CREATE CONSTRAINT c FOR ()-[r:T]->() REQUIRE r.p IS UNIQUE", Rule::constraint_rel_pattern),
            "index_var rel_type_name right_arrow");
  EXPECT_EQ(shape("DROP CONSTRAINT c IF EXISTS", Rule::drop_constraint_command),
            "DROP_KW CONSTRAINT constraint_name_spec if_exists");
  EXPECT_EQ(shape("SHOW CONSTRAINTS YIELD *", Rule::show_constraints_command),
            "SHOW CONSTRAINTS show_pipeline");
  // Keywords get the same rule names in lower case, and the singular keeps its own name,
  // CONSTRAINT, where the plural gives CONSTRAINTS. Both have to be handled as the same command.
  EXPECT_EQ(shape("show constraint", Rule::show_constraints_command), "SHOW CONSTRAINT");
}

// Covers what may follow SHOW INDEXES and SHOW CONSTRAINTS: a YIELD, then an optional WHERE and an
// optional RETURN. Line breaks and comments may stand between them.
TEST(Statement, ShowPipeline) {
  expect_statements(
      {
          "SHOW INDEXES YIELD *",
          "SHOW CONSTRAINTS YIELD name, type AS kind",
          "SHOW INDEXES YIELD * ORDER BY name SKIP 1 LIMIT 2 WHERE name <> 'x' RETURN name ORDER BY name DESC "
          "SKIP 0 LIMIT 10",
          "SHOW INDEXES YIELD name RETURN *",
          "SHOW INDEXES YIELD name, type RETURN name AS n, type",
          "show indexes\n  yield name // the name\n  where name starts with 'a'",
      },
      true);
  // WHERE and RETURN cannot appear without a YIELD before them, ORDER BY must come before LIMIT,
  // and no WHERE may follow the RETURN. YIELD and RETURN both need at least one item or "*".
  expect_statements(
      {
          "SHOW CONSTRAINTS WHERE name = 'c'",
          "SHOW CONSTRAINTS RETURN name",
          "SHOW INDEXES YIELD * LIMIT 2 ORDER BY name",
          "SHOW INDEXES YIELD * RETURN name WHERE name = 'x'",
          "SHOW INDEXES YIELD",
          "SHOW INDEXES YIELD * RETURN",
      },
      false);
  // This text uses each optional part once, and the sorting and limits twice, so the three checks
  // below can show which clause owns which.
  const char* full =
      "SHOW INDEXES YIELD * ORDER BY name SKIP 1 LIMIT 2 WHERE name <> 'x' RETURN name ORDER BY name DESC "
      "SKIP 0 LIMIT 10";
  // WHERE stands between the two clauses as a sibling. ORDER BY, SKIP and LIMIT belong to the
  // YIELD or RETURN they follow, so the filter is written after the first limit: LIMIT 2, then
  // name <> 'x'.
  EXPECT_EQ(shape(full, Rule::show_pipeline), "show_yield where_clause show_return");
  EXPECT_EQ(shape(full, Rule::show_yield), "YIELD STAR order_clause skip_clause limit_clause");
  EXPECT_EQ(shape(full, Rule::show_return), "RETURN projection_items order_clause skip_clause limit_clause");
  EXPECT_EQ(shape("SHOW CONSTRAINTS YIELD name, type AS kind", Rule::show_yield), "YIELD yield_items");
}

}  // namespace
}  // namespace zelk::parser::testing
