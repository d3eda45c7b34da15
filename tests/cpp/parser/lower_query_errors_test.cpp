// Every failure of the query, clause and pattern lowering and of the parse
// entry, with its exact message and span. Most guard the agreement between
// grammar and lowering, so they are reached with trees built by hand; the
// range checks and syntax errors with real statements.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lower_query_support.hpp"
#include "parser/parse_query.hpp"

namespace zelk::parser::testing {
namespace {

using Lowering = std::function<std::optional<ParseError>(Node)>;

// Adapts a lowering that returns its result to the common signature used in the tables, keeping
// just the error and dropping the value. T is deduced from the function pointer, so rows with
// different result types can share one table.
template <class T>
Lowering via(Lowered<T> (*lower)(Node)) {
  return [lower](Node node) { return error_of(lower(node)); };
}

// For the lowerings that build into a record of their caller.
template <class T>
Lowering into(Lowered<void> (*lower)(Node, T&), T empty = T{}) {
  // `empty` is held by value and copied on each call, so one case can't see what another left in
  // the record. A row may pass its own starting record, as the multi-part rows do; the default
  // `T{}` is then never instantiated.
  return [lower, empty](Node node) {
    T out = empty;
    return error_of(lower(node, out));
  };
}

// One hand-built tree and the exact error it must give. `name` serves only to label a failure.
struct ShapeCase {
  const char* name;
  Lowering lower;
  Shape tree;
  std::string message;
  Span span;
};

// Runs each row on its own tree and compares message and span separately, so a failure shows which
// of the two is off. A mismatch there lets the remaining rows run.
void check(const std::vector<ShapeCase>& cases) {
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    HandTree tree(c.tree);
    const std::optional<ParseError> error = c.lower(tree.root());
    // Must be an ASSERT, as the lines below dereference the optional. It leaves this helper, so a
    // row that lowers without error also skips the rows after it, while the calling test goes on.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->span, c.span);
  }
}

// The document lowering takes the length of the text besides the root node, and this binds it. The
// first row of the next test shows why the two are kept apart: its root spans 0 to 10, but the
// error spans 0 to 50, the whole text.
Lowering document(std::size_t length) {
  return [length](Node root) { return error_of(lower_document(root, length)); };
}

// An empty single-part query, which lowers without the expression lowering.
Shape empty_single(std::uint32_t start, std::uint32_t end) {
  // Serves as a sound first query in rows where the error must come from what follows it. Both
  // nodes get the same span.
  return {Rule::single_query, start, end, {{Rule::single_part_query, start, end}}};
}

TEST(LowerQueryErrors, ParseEntry) {
  // The nested nodes have different spans on purpose, so the expected span tells which node is
  // blamed. A missing child is reported on the node that lacks it, as with the standalone call at
  // 5 to 15, whose CALL keyword ends at 9. A child of the wrong rule is reported on the child
  // itself, as with the return clause at 3 to 9.
  check({
      {"root is not a query", document(50), {Rule::statement, 0, 10}, "expected query", {0, 50}},
      {"no statement", document(50), {Rule::query, 0, 20, {{Rule::EOI, 20, 20}}}, "expected statement", {0, 20}},
      {"empty statement", document(50), {Rule::query, 0, 20, {{Rule::statement, 1, 19}}}, "expected inner rule",
       {1, 19}},
      {"empty schema command", document(50),
       {Rule::query, 0, 20, {{Rule::statement, 1, 19, {{Rule::schema_command, 2, 18}}}}}, "expected inner rule",
       {2, 18}},
      {"unknown statement", document(50),
       {Rule::query, 0, 20, {{Rule::statement, 1, 19, {{Rule::return_clause, 3, 9}}}}},
       "expected statement, got return_clause", {3, 9}},
      {"unknown schema command", document(50),
       {Rule::query, 0, 20, {{Rule::statement, 1, 19, {{Rule::schema_command, 2, 18, {{Rule::match_clause, 4, 8}}}}}}},
       "expected schema_command, got match_clause", {4, 8}},
      {"standalone call without procedure", document(50),
       {Rule::query, 0, 20, {{Rule::statement, 1, 19, {{Rule::standalone_call, 5, 15, {{Rule::CALL, 5, 9}}}}}}},
       "expected procedure", {5, 15}},
  });
}

TEST(LowerQueryErrors, Queries) {
  // A UNION with nothing after it is reported on the whole regular query, 0 to 30, because the
  // missing query would be a child of that node. If a query of the wrong rule follows, the error
  // moves to that child, 17 to 30. In the last row the message and span come from the inner
  // regular query, and the surrounding CALL adds nothing to them.
  check({
      {"regular query without children", via(lower_regular_query), {Rule::regular_query, 0, 30},
       "expected single query", {0, 30}},
      {"UNION as the last child", via(lower_regular_query),
       {Rule::regular_query, 0, 30, {empty_single(0, 10), {Rule::union_clause, 11, 16, {{Rule::UNION, 11, 16}}}}},
       "expected query after UNION", {0, 30}},
      {"empty single query", via(lower_regular_query), {Rule::regular_query, 0, 30, {{Rule::single_query, 2, 9}}},
       "expected inner rule", {2, 9}},
      {"query of another rule", via(lower_regular_query),
       {Rule::regular_query, 0, 30, {{Rule::return_clause, 1, 8}}}, "expected single_query, got return_clause",
       {1, 8}},
      {"query after UNION of another rule", via(lower_regular_query),
       {Rule::regular_query,
        0,
        30,
        {empty_single(0, 10), {Rule::union_clause, 11, 16}, {Rule::with_clause, 17, 30}}},
       "expected single_query, got with_clause", {17, 30}},
      {"empty CALL { } clause", into(lower_single_part_query),
       {Rule::single_part_query, 0, 20, {{Rule::call_subquery_clause, 3, 12}}}, "expected inner rule", {3, 12}},
      {"RETURN without projection body", into(lower_single_part_query),
       {Rule::single_part_query, 0, 20, {{Rule::return_clause, 4, 10, {{Rule::RETURN, 4, 10}}}}},
       "expected projection body", {4, 10}},
      {"WITH without projection body", into(lower_multi_part_query, {{}, ast::SinglePartQuery{}, {}}),
       {Rule::multi_part_query,
        0,
        40,
        {{Rule::query_part, 0, 20, {{Rule::with_clause, 5, 15, {{Rule::WITH, 5, 9}}}}},
         {Rule::single_part_query, 21, 40}}},
       "expected projection body", {5, 15}},
      {"query part without WITH", into(lower_multi_part_query, {{}, ast::SinglePartQuery{}, {}}),
       {Rule::multi_part_query, 0, 40, {{Rule::query_part, 1, 20}, {Rule::single_part_query, 21, 40}}},
       "expected WITH clause", {1, 20}},
      {"multi-part query without tail", into(lower_multi_part_query, {{}, ast::SinglePartQuery{}, {}}),
       {Rule::multi_part_query,
        0,
        40,
        {{Rule::query_part, 0, 20, {{Rule::with_clause, 0, 20, {{Rule::projection_body, 5, 20}}}}}}},
       "expected single-part tail query", {0, 40}},
      {"CALL { } without query", via(lower_call_subquery_pair), {Rule::call_subquery, 6, 30, {{Rule::CALL, 6, 10}}},
       "expected query body in CALL { ... }", {6, 30}},
      {"error inside the subquery, unchanged", via(lower_call_subquery_pair),
       {Rule::call_subquery, 6, 30, {{Rule::CALL, 6, 10}, {Rule::regular_query, 12, 20}}}, "expected single query",
       {12, 20}},
  });
}

TEST(LowerQueryErrors, ReadingClausesAndProjections) {
  // SKIP and LIMIT differ from the other clauses: when their expression is missing, the error
  // spans the projection body, 0 to 30, and not the clause at 10. A sort item without expression
  // is reported on the item, 9 to 19, though a direction word is present. Keyword nodes such as
  // ORDER and BY are passed over and never count as the missing child.
  check({
      {"empty reading clause", into(lower_reading_clause), {Rule::reading_clause, 0, 10}, "expected inner rule",
       {0, 10}},
      {"reading clause of another rule", into(lower_reading_clause),
       {Rule::reading_clause, 0, 10, {{Rule::with_clause, 1, 9}}}, "expected reading_clause, got with_clause", {1, 9}},
      {"MATCH without pattern", into(lower_reading_clause),
       {Rule::reading_clause, 0, 20, {{Rule::match_clause, 2, 12, {{Rule::MATCH, 2, 7}}}}}, "expected pattern",
       {2, 12}},
      {"UNWIND without expression", into(lower_reading_clause),
       {Rule::reading_clause, 0, 20, {{Rule::unwind_clause, 3, 13, {{Rule::UNWIND, 3, 9}}}}},
       "expected expression", {3, 13}},
      {"CALL without invocation", into(lower_reading_clause),
       {Rule::reading_clause, 0, 20, {{Rule::in_query_call, 4, 14, {{Rule::CALL, 4, 8}}}}},
       "expected procedure invocation", {4, 14}},
      {"WHERE without expression", via(lower_where_clause), {Rule::where_clause, 5, 15, {{Rule::WHERE, 5, 10}}},
       "expected expression", {5, 15}},
      {"invocation without name", via(lower_procedure_invocation), {Rule::procedure_invocation, 6, 16},
       "expected procedure name", {6, 16}},
      {"YIELD item without name", via(lower_yield_item), {Rule::yield_item, 7, 17, {{Rule::AS, 9, 11}}},
       "invalid YIELD item", {7, 17}},
      {"SKIP without expression", via(lower_projection_body),
       {Rule::projection_body, 0, 30, {{Rule::skip_clause, 10, 14, {{Rule::SKIP, 10, 14}}}}},
       "expected skip expression", {0, 30}},
      {"LIMIT without expression", via(lower_projection_body),
       {Rule::projection_body, 0, 30, {{Rule::limit_clause, 10, 15, {{Rule::LIMIT, 10, 15}}}}},
       "expected limit expression", {0, 30}},
      {"projection item without star or expression", via(lower_projection_items),
       {Rule::projection_items, 0, 20, {{Rule::projection_item, 8, 18}}}, "expected expression", {8, 18}},
      {"sort item without expression", via(lower_order_clause),
       {Rule::order_clause,
        0,
        20,
        {{Rule::ORDER, 0, 5}, {Rule::BY, 6, 8}, {Rule::sort_item, 9, 19, {{Rule::DESC, 15, 19}}}}},
       "expected expression", {9, 19}},
  });
}

TEST(LowerQueryErrors, UpdatingClauses) {
  // Leaves shared by the SET and REMOVE rows. They carry no children, so the rows that use them
  // must fail on the number, order or kind of the item's children.
  const Shape variable{Rule::variable, 4, 5};
  const Shape eq{Rule::eq, 6, 7};
  const Shape expression{Rule::expression, 8, 9};
  // A SET item is accepted by its combination of children, so one, two or four of them, a value
  // that is not an expression, or `+=` on a property all give the same message on the whole item,
  // 4 to 14. The target without variable has a valid combination, so its error comes from the
  // target, 5 to 8. In the MERGE row with both faults, the action at 10 to 20 is reported and the
  // missing pattern part is not.
  check({
      {"empty updating clause", into(lower_updating_clause), {Rule::updating_clause, 0, 10}, "expected inner rule",
       {0, 10}},
      {"updating clause of another rule", into(lower_updating_clause),
       {Rule::updating_clause, 0, 10, {{Rule::match_clause, 1, 9}}}, "expected updating_clause, got match_clause",
       {1, 9}},
      {"CREATE without pattern", into(lower_updating_clause),
       {Rule::updating_clause, 0, 20, {{Rule::create_clause, 2, 12, {{Rule::CREATE, 2, 8}}}}}, "expected pattern",
       {2, 12}},
      {"MERGE without pattern part", into(lower_updating_clause),
       {Rule::updating_clause, 0, 20, {{Rule::merge_clause, 3, 13, {{Rule::MERGE, 3, 8}}}}},
       "expected pattern part", {3, 13}},
      {"merge action without SET, before the missing pattern part", into(lower_updating_clause),
       {Rule::updating_clause,
        0,
        30,
        {{Rule::merge_clause,
          3,
          30,
          {{Rule::MERGE, 3, 8}, {Rule::merge_action, 10, 20, {{Rule::ON, 10, 12}, {Rule::MATCH, 13, 18}}}}}}},
       "expected SET clause", {10, 20}},
      {"SET item of one child", via(lower_set_item), {Rule::set_item, 4, 14, {variable}}, "invalid SET item",
       {4, 14}},
      {"SET item of four children", via(lower_set_item),
       {Rule::set_item, 4, 14, {variable, eq, expression, expression}}, "invalid SET item", {4, 14}},
      {"SET item of two other children", via(lower_set_item), {Rule::set_item, 4, 14, {variable, variable}},
       "invalid SET item", {4, 14}},
      {"SET property with +=", via(lower_set_item),
       {Rule::set_item, 4, 14, {{Rule::property_set_target, 4, 6}, {Rule::plus_eq, 6, 8}, expression}},
       "invalid SET item", {4, 14}},
      {"SET item without expression", via(lower_set_item), {Rule::set_item, 4, 14, {variable, eq, variable}},
       "invalid SET item", {4, 14}},
      {"SET item of an expression target", via(lower_set_item),
       {Rule::set_item, 4, 14, {expression, eq, expression}}, "invalid SET item", {4, 14}},
      {"SET target without variable", via(lower_set_item),
       {Rule::set_item, 4, 14, {{Rule::property_set_target, 5, 8}, eq, expression}}, "expected variable", {5, 8}},
      {"REMOVE item without children", via(lower_remove),
       {Rule::remove_clause, 0, 30, {{Rule::REMOVE, 0, 6}, {Rule::remove_item, 7, 17}}}, "invalid REMOVE item",
       {7, 17}},
      {"REMOVE item of two other children", via(lower_remove),
       {Rule::remove_clause, 0, 30, {{Rule::remove_item, 7, 17, {expression, {Rule::node_labels, 9, 11}}}}},
       "invalid REMOVE item", {7, 17}},
      {"REMOVE item of three children", via(lower_remove),
       {Rule::remove_clause, 0, 30, {{Rule::remove_item, 7, 17, {variable, {Rule::node_labels, 5, 7}, expression}}}},
       "invalid REMOVE item", {7, 17}},
      {"FOREACH without variable", into(lower_foreach),
       {Rule::foreach_clause, 0, 30, {{Rule::FOREACH, 0, 7}, {Rule::IN, 10, 12}}}, "expected FOREACH variable",
       {0, 30}},
  });
}

TEST(LowerQueryErrors, Patterns) {
  // Both shortest-path keywords lead to the same message, which names shortestPath even for
  // allShortestPaths, and it spans the path pattern, 3 to 25, not the part around it. A chain step
  // needs a relationship and a node, and each absence has its own message, spanning the step. In
  // the last row the first part lowers, and the error of the second reaches the caller with its
  // own span, 12 to 13.
  check({
      {"pattern part without element", via(lower_pattern_part), {Rule::pattern_part, 1, 11},
       "expected pattern element", {1, 11}},
      {"pattern part with an empty anonymous part", via(lower_pattern_part),
       {Rule::pattern_part, 1, 11, {{Rule::anonymous_pattern_part, 1, 11}}}, "expected pattern element", {1, 11}},
      {"empty pattern element", via(lower_pattern_element), {Rule::pattern_element, 2, 12},
       "expected pattern element", {2, 12}},
      {"shortestPath without element", via(lower_pattern_part),
       {Rule::pattern_part,
        0,
        30,
        {{Rule::anonymous_pattern_part, 0, 30, {{Rule::shortest_path_pattern, 3, 25, {{Rule::SHORTEST_PATH, 3, 15}}}}}}},
       "expected pattern element in shortestPath", {3, 25}},
      {"allShortestPaths without element", via(lower_pattern_part),
       {Rule::pattern_part,
        0,
        30,
        {{Rule::anonymous_pattern_part,
          0,
          30,
          {{Rule::shortest_path_pattern, 3, 25, {{Rule::ALL_SHORTEST_PATHS, 3, 19}}}}}}},
       "expected pattern element in shortestPath", {3, 25}},
      {"pattern element starting with another rule", via(lower_pattern_element),
       {Rule::pattern_element, 0, 10, {{Rule::variable, 1, 2}}}, "expected pattern_element, got variable", {1, 2}},
      {"chain step without relationship", via(lower_pattern_element),
       {Rule::pattern_element, 0, 20, {{Rule::node_pattern, 0, 2}, {Rule::pattern_element_chain, 2, 20}}},
       "expected relationship pattern", {2, 20}},
      {"chain step without node", via(lower_pattern_element_chain),
       {Rule::pattern_element_chain, 2, 20, {{Rule::relationship_pattern, 2, 4}}}, "expected node pattern", {2, 20}},
      {"chain step with only a node", via(lower_pattern_element_chain),
       {Rule::pattern_element_chain, 2, 20, {{Rule::node_pattern, 4, 6}}}, "expected relationship pattern", {2, 20}},
      {"empty properties", via(lower_properties), {Rule::properties, 0, 10}, "expected inner rule", {0, 10}},
      {"properties of another rule", via(lower_properties), {Rule::properties, 0, 10, {{Rule::variable, 1, 2}}},
       "expected properties, got variable", {1, 2}},
      {"error in a later chain step, unchanged", via(lower_pattern),
       {Rule::pattern,
        0,
        40,
        {{Rule::pattern_part, 0, 10, {{Rule::pattern_element, 0, 10, {{Rule::node_pattern, 0, 2}}}}},
         {Rule::pattern_part, 12, 40, {{Rule::pattern_element, 12, 40, {{Rule::star, 12, 13}}}}}}},
       "expected pattern_element, got star", {12, 13}},
  });
}

// A real statement's subtree rebuilt without the nodes of one rule (and
// what they hold): the nested lowerings read the texts of the nodes left.
Shape without(Node node, Rule drop) {
  // The copy keeps the span of the original even when children are dropped, so error spans still
  // match the real statement. The offsets are cast explicitly because brace initialisation rejects
  // an implicit narrowing.
  Shape shape{node.rule(), static_cast<std::uint32_t>(node.start()), static_cast<std::uint32_t>(node.end())};
  for (Node child : node.children()) {
    // Dropping a node drops its whole subtree. Only children are compared with `drop`, so the node
    // passed in at the top is always kept.
    if (child.rule() != drop) shape.kids.push_back(without(child, drop));
  }
  return shape;
}

// Checks made only after a variable or an expression has been lowered.
TEST(LowerQueryErrors, ChecksAfterNestedLowerings) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  // `text` is parsed for real, the first node of interest is picked by `rule`, and `drop` names
  // the rule removed beneath it before `lower` runs.
  struct Case {
    const char* text;
    Rule rule;  // the node given to the lowering
    Rule drop;
    Lowering lower;
    std::string message;
    Span span;
  };
  // The spans show who reports the gap. Without its alias the UNWIND clause is blamed as a whole,
  // 0 to 15. Without the property key it is the remaining `.a` at 5 to 7, and without the list it
  // is the full FOREACH, 0 to 30.
  const std::vector<Case> cases = {
      {"UNWIND [1] AS x RETURN x", Rule::reading_clause, Rule::variable, into(lower_reading_clause),
       "expected alias", {0, 15}},
      {"SET n.a = 1", Rule::set_item, Rule::property_key_name, via(lower_set_item), "expected property key",
       {5, 7}},
      {"FOREACH (x IN [1] | CREATE ())", Rule::foreach_clause, Rule::expression, into(lower_foreach),
       "expected FOREACH list", {0, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p(c.text);
    // The statement's text is handed over with the pruned shape, because the kept offsets index
    // into it. `p` is declared first and so outlives the tree built from it.
    HandTree tree(without(p.node(c.rule), c.drop), p.text());
    const std::optional<ParseError> error = c.lower(tree.root());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->span, c.span);
  }
}

// The three range messages are the ones a statement the grammar accepts can
// reach; each spans the range from the `*` to its end.
TEST(LowerQueryErrors, RangeBounds) {
  struct Case {
    std::string range;
    std::string message;  // empty: lowers
  };
  // A lone number is called the bound, while a number beside `..` is called the start or the end.
  // The grammar lets hexadecimal numbers through, but they are refused here. 18446744073709551615
  // is 2^64 - 1 and still lowers; one more no longer fits in 64 unsigned bits and is an error.
  const std::vector<Case> cases = {
      {"*0x10", "invalid range bound"},
      {"*0x1..2", "invalid range start"},
      {"*1..0x2", "invalid range end"},
      {"*0x1..0x2", "invalid range start"},  // the start is read first
      {"*18446744073709551616", "invalid range bound"},
      {"*99999999999999999999", "invalid range bound"},
      {"*18446744073709551616..", "invalid range start"},
      {"*..18446744073709551616", "invalid range end"},
      {"*18446744073709551615", ""},
      {"*0x10 /* c */", "invalid range bound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // The prefix `CREATE ()-[` is 11 characters long, so each range starts at 11.
    const std::string text = "CREATE ()-[" + c.range + "]->()";
    auto document = parse_query(text);
    if (c.message.empty()) {
      // The streamed text is evaluated only when the check fails, so `error()` is not called on a
      // result that holds a document.
      EXPECT_TRUE(document.has_value()) << document.error().message;
      continue;
    }
    ASSERT_FALSE(document.has_value());
    EXPECT_EQ(document.error().message, c.message);
    // The end follows the length of the row's text. `*0x10` spans 11 to 16, and in the last row
    // the comment after the number counts as well, giving 11 to 24.
    EXPECT_EQ(document.error().span, (Span{11, 11 + c.range.size()}));
  }
  // The first error ends the whole lowering, though the first part is sound.
  auto document = parse_query("CREATE (), ()-[*0x10]->()");
  ASSERT_FALSE(document.has_value());
  // The star of the second part is at 15 and its number ends at 20. No partial document with the
  // first part is returned.
  EXPECT_EQ(document.error(), (ParseError{"invalid range bound", {15, 20}}));
}

// A range whose numbers are not integer literals of its tree: the range is
// read from its literals, so a number written in the text alone is no bound.
TEST(LowerQueryErrors, RangeNumbersOutsideLiterals) {
  // The three ranges are ones that lower when their literals are present, so the removal alone
  // causes the error. With both numbers gone, `*1..3` reports the start, since that is read first.
  for (const auto& [range, message] : std::vector<std::pair<std::string, std::string>>{
           {"*7", "invalid range bound"}, {"*1..3", "invalid range start"}, {"*..3", "invalid range end"}}) {
    SCOPED_TRACE(range);
    Parsed p("CREATE ()-[" + range + "]->()");
    // Only the literal nodes are removed; the digits are still in the text passed along. A
    // lowering that read the range's characters would find them and succeed.
    HandTree tree(without(p.node(Rule::range_literal), Rule::integer_literal), p.text());
    EXPECT_EQ(error_of(lower_range_literal(tree.root())), (ParseError{message, {11, 11 + range.size()}}));
  }
}

// A text the grammar rejects comes back with the grammar's report as it is.
TEST(LowerQueryErrors, SyntaxErrorsPassUnchanged) {
  // The four texts are an empty one, two statements in one text, one with nothing but blanks and a
  // comment, and a MATCH that nothing follows. None gets as far as lowering, which is why this
  // test has no expression macro.
  for (const std::string text : {"", "RETURN 1; RETURN 2", "  /* c */ ", "MATCH (n)"}) {
    SCOPED_TRACE(text);
    auto document = parse_query(text);
    ASSERT_FALSE(document.has_value());
    auto tree = parse(text);
    ASSERT_FALSE(tree.has_value());
    // Compares with what the parser alone reports for the same text, so any rewording or change of
    // span in the parse entry would show.
    EXPECT_EQ(document.error(), tree.error());
    // A syntax error spans the whole text, wherever the fault lies. The exact place is found only
    // in the message.
    EXPECT_EQ(document.error().span, (Span{0, text.size()}));
  }
  EXPECT_EQ(parse_query("").error().message, " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected statement");
  // The second RETURN starts at offset 10, which the message counts from one as column 11. After
  // the semicolon only the end of the input is accepted.
  EXPECT_EQ(parse_query("RETURN 1; RETURN 2").error().message,
            " --> 1:11\n  |\n1 | RETURN 1; RETURN 2\n  |           ^---\n  |\n  = expected EOI");
}

}  // namespace
}  // namespace zelk::parser::testing
