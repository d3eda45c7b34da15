// Operator levels, postfix operators, atoms, calls, casts and types.
#include <gtest/gtest.h>

#include <utility>

#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

// The parse of `text` as an expression; fails the test if it does not match.
RuleMatch expr(std::string_view text) {
  // The rule may match only the front of the text and still succeed. Leftover input is no failure
  // here, so tests that care compare the end offset.
  auto m = parse_rule(Rule::expression, text);
  EXPECT_TRUE(m.has_value()) << text;
  // The failure is already recorded; parsing "0" gives the caller a real tree to walk, so the
  // remaining checks of the test still run.
  if (!m) return parse_rule(Rule::expression, "0").value();
  return std::move(*m);
}

// How far `expression` reads in `text`.
std::size_t expr_end(std::string_view text) { return expr(text).end; }

// The child rules of the first node of `rule` in the expression's tree.
std::string shape(std::string_view text, Rule rule) {
  RuleMatch m = expr(text);
  auto node = find_rule(m.tree.root(), rule);
  return node ? child_rules(*node) : "<none>";
}

TEST(Expression, ALevelHoldingItsOperandAloneMakesNoNode) {
  // A bare operand passes through every operator level without a node for
  // any of them: the expression holds the atom itself.
  RuleMatch m = expr("x");
  EXPECT_EQ(child_rules(m.tree.root()), "atom");
  // The dump also pins the offsets, which are half-open: the single character x is 0..1 at every
  // depth.
  EXPECT_EQ(m.tree.dump(),
            "expression 0..1\n  atom 0..1\n    variable 0..1\n      symbolic_name 0..1\n"
            "        unescaped_symbolic_name 0..1 \"x\"\n");
  // A level that holds an operator keeps its node, whose operands are the
  // nodes of the first level below that holds one of its own.
  const std::pair<std::string_view, std::string_view> levels[] = {
      {"a OR b", "or_expression: atom OR atom"},
      {"a XOR b", "xor_expression: atom XOR atom"},
      {"a AND b", "and_expression: atom AND atom"},
      {"NOT a", "not_expression: NOT atom"},
      {"a = b", "comparison_expression: atom comparison_tail"},
      {"a + b", "add_expression: atom add atom"},
      {"a * b", "mul_expression: atom mul atom"},
      {"a ^ b", "pow_expression: atom pow atom"},
      {"-a", "unary_expression: sub atom"},
      {"a.b", "postfix_expression: atom postfix_op"},
      {"-a.b OR c", "or_expression: unary_expression OR atom"},
  };
  for (const auto& [text, want] : levels) {
    RuleMatch one = expr(text);
    // An assertion, since the next line takes child 0. The root must hold just the level under
    // test: for `-a.b OR c` that is the or_expression, whose left operand is the unary node, with
    // the postfix node hidden below it.
    ASSERT_EQ(one.tree.root().child_count(), 1u) << text;
    const Node level = one.tree.root().child(0);
    EXPECT_EQ(std::string(level.rule_name()) + ": " + child_rules(level), want) << text;
  }
}

TEST(Expression, ComparisonTails) {
  // A chain is one flat node: the first operand, then a tail for each further comparison. `a < b <
  // c` isn't nested as `(a < b) < c`.
  EXPECT_EQ(shape("a < b < c", Rule::comparison_expression), "atom comparison_tail comparison_tail");
  EXPECT_EQ(shape("a < b < c", Rule::comparison_tail), "comparison_op atom");
  EXPECT_EQ(shape("a < b", Rule::comparison_op), "lt");
  EXPECT_EQ(shape("a <> b", Rule::comparison_op), "ne");
  EXPECT_EQ(shape("a <= b", Rule::comparison_op), "le");
  EXPECT_EQ(shape("a >= b", Rule::comparison_op), "ge");
  // The symbol operators sit under a comparison_op node, while `=~` and the word operators are
  // direct children of the tail. Code that reads a tail has to handle both forms.
  EXPECT_EQ(shape("a =~ b", Rule::comparison_tail), "regex_match atom");
  EXPECT_EQ(shape("x IN [1]", Rule::comparison_tail), "IN atom");
  EXPECT_EQ(shape("x STARTS WITH y", Rule::comparison_tail), "STARTS WITH atom");
  EXPECT_EQ(shape("x starts with y", Rule::comparison_tail), "STARTS WITH atom");
  // The two words are matched apart from each other, in either case, with blanks, comments and
  // line breaks allowed between them. The tree shows the rule names, not the spelling of the text.
  EXPECT_EQ(shape("x Starts  /* c */\nWith y", Rule::comparison_tail), "STARTS WITH atom");
  EXPECT_EQ(shape("x ENDS WITH y", Rule::comparison_tail), "ENDS WITH atom");
  EXPECT_EQ(shape("x CONTAINS y", Rule::comparison_tail), "CONTAINS atom");
  // The null tests carry no operand node, unlike the other tails.
  EXPECT_EQ(shape("x IS NOT NULL", Rule::comparison_tail), "IS NOT NULL");
  EXPECT_EQ(shape("x is null", Rule::comparison_tail), "IS NULL");
  EXPECT_EQ(shape("a = 1 IS NULL", Rule::comparison_expression), "atom comparison_tail comparison_tail");
  // The expression ends after the operand (and the blank behind it) where no
  // operator of the language follows.
  EXPECT_EQ(expr_end("a = ~b"), 2u);
  // The operand is at offset 0 and the blank at 1, so an end of 2 means that reading stopped right
  // where the operator would have begun.
  EXPECT_EQ(expr_end("a != b"), 2u);
  EXPECT_EQ(expr_end("a == b"), 2u);
  EXPECT_EQ(expr_end("x STARTSWITH y"), 2u);
  // IS NOT without NULL is given back as a whole, not just its last word, so the end falls before
  // IS.
  EXPECT_EQ(expr_end("x IS NOT y"), 2u);
  // `<` alone would match, but `= b` is no operand for it, so the tail fails and the `<` is given
  // back too.
  EXPECT_EQ(expr_end("a < = b"), 2u);
  // A keyword must end at a word boundary. If OR matched the front of ORDER, the expression would
  // read on with DER as its right operand.
  EXPECT_EQ(expr_end("x ORDER BY x"), 2u);
  EXPECT_EQ(expr_end("a +"), 2u);
  EXPECT_EQ(shape("a =~ 'x' AND b", Rule::and_expression), "comparison_expression AND atom");
}

TEST(Expression, InfixLevelsAreFlat) {
  // From loosest to tightest the levels are OR, XOR, AND: the text groups as `a OR (b XOR (c AND
  // d))`, and each looser level holds the tighter one as its right operand.
  EXPECT_EQ(shape("a OR b XOR c AND d", Rule::or_expression), "atom OR xor_expression");
  RuleMatch m = expr("a OR b XOR c AND d");
  // Operators count as children, so the operands of a level sit at the even positions: 0 is `a`, 1
  // is OR, 2 is the XOR node.
  Node second_xor = find_rule(m.tree.root(), Rule::or_expression)->child(2);
  EXPECT_EQ(child_rules(second_xor), "atom XOR and_expression");
  EXPECT_EQ(child_rules(second_xor.child(2)), "atom AND atom");
  // Operators of the same level share one node in source order. The tree holds no grouping, so
  // whoever reads it has to apply `(1 - 2) - 3`.
  EXPECT_EQ(shape("1 - 2 - 3", Rule::add_expression), "atom sub atom sub atom");
  EXPECT_EQ(shape("1 * 2 / 3 % 4", Rule::mul_expression),
            "atom mul atom div atom modulo atom");
  // The power level is flat as well, so the tree doesn't say whether `2 ^ 3 ^ 2` groups from the
  // left or from the right.
  EXPECT_EQ(shape("2 ^ 3 ^ 2", Rule::pow_expression), "atom pow atom pow atom");
}

TEST(Expression, PrefixLevels) {
  EXPECT_EQ(shape("NOT NOT a", Rule::not_expression), "NOT NOT atom");
  // NOT is looser than a comparison: the text means `NOT (a = b)`, so the comparison node lies
  // inside the NOT node.
  EXPECT_EQ(shape("NOT a = b", Rule::not_expression), "NOT comparison_expression");
  EXPECT_EQ(shape("NOT a = b", Rule::comparison_expression), "atom comparison_tail");
  EXPECT_EQ(shape("-2 ^ 2", Rule::unary_expression), "sub atom");
  // The sign binds tighter than the power, so `-2 ^ 2` is `(-2) ^ 2`: the unary node is the left
  // operand of the pow node.
  EXPECT_EQ(shape("-2 ^ 2", Rule::pow_expression), "unary_expression pow atom");
  EXPECT_EQ(shape("- -a", Rule::unary_expression), "sub sub atom");
  EXPECT_EQ(shape("+-a", Rule::unary_expression), "add sub atom");
  // Postfix operators bind tighter than the sign: the minus applies to the whole of `a.b[0]`.
  EXPECT_EQ(shape("-a.b[0]", Rule::unary_expression), "sub postfix_expression");
  // A right operand may carry its own sign. Both texts have six characters, so an end of 6 means
  // nothing was left over.
  EXPECT_EQ(expr_end("a * -b"), 6u);
  EXPECT_EQ(expr_end("2 ^ -1"), 6u);
  // A prefix without an operand fails the level, although NOT alone is a name.
  EXPECT_FALSE(parse_rule(Rule::not_expression, "NOT").has_value());
  // The blank after the sign can't stand in for the operand.
  EXPECT_FALSE(parse_rule(Rule::unary_expression, "- ").has_value());
}

TEST(Expression, TrailingBlankBelongsToTheOperand) {
  RuleMatch m = expr("a )");
  // In `a )` the operand covers 0..1 and the blank is at 1. The expression reaches 2, where the
  // parenthesis stands, while the atom stops at 1.
  EXPECT_EQ(m.end, 2u);
  EXPECT_EQ(m.tree.root().end(), 2u);
  EXPECT_EQ(find_rule(m.tree.root(), Rule::atom)->end(), 1u);
  // So does the blank after an operand inside a level: the level spans it,
  // the operand does not.
  RuleMatch sum = expr("a + b )");
  EXPECT_EQ(sum.end, 6u);
  const Node add = *find_rule(sum.tree.root(), Rule::add_expression);
  // In `a + b )` the atom b covers 4..5 and the blank at 5 goes to the add level, which ends at 6
  // together with the expression.
  EXPECT_EQ(add.end(), 6u);
  EXPECT_EQ(add.child(0).end(), 1u);
  EXPECT_EQ(add.child(2).end(), 5u);
}

TEST(Expression, PostfixOperators) {
  EXPECT_EQ(shape("a.b.c", Rule::postfix_expression), "atom postfix_op postfix_op");
  EXPECT_EQ(shape("a . b", Rule::postfix_op), "property_lookup");
  // After a dot, words with a meaning elsewhere, such as order and count, are plain property
  // names.
  EXPECT_EQ(shape("a.order", Rule::property_lookup), "property_key_name");
  EXPECT_EQ(shape("a.count", Rule::property_lookup), "property_key_name");
  EXPECT_EQ(shape("a[0]", Rule::index_or_slice), "index_op");
  EXPECT_EQ(shape("a [0]", Rule::index_or_slice), "index_op");
  // The dots keep a node of their own because a bound may be absent: `a[..3]` and `a[1..]` both
  // hold a single expression, and only its place before or after slice_dots tells which bound it
  // is.
  EXPECT_EQ(shape("a[1..3]", Rule::slice_op), "expression slice_dots expression");
  EXPECT_EQ(shape("a[..3]", Rule::slice_op), "slice_dots expression");
  EXPECT_EQ(shape("a[1..]", Rule::slice_op), "expression slice_dots");
  EXPECT_EQ(shape("a[..]", Rule::slice_op), "slice_dots");
  EXPECT_EQ(shape("a[ 1 .. 3 ]", Rule::slice_op), "expression slice_dots expression");
  // Empty brackets are neither an index nor a slice, so the bracket is left unread and the
  // expression ends after `a`, at 1.
  EXPECT_EQ(expr_end("a[]"), 1u);
  EXPECT_EQ(shape("n{.name, .*, total: n.a + 1}", Rule::map_projection_postfix),
            "map_projection_selector map_projection_selector map_projection_selector");
  RuleMatch m = expr("n{.name, .*, total: n.a + 1}");
  auto selectors = find_all(m.tree.root(), Rule::map_projection_selector);
  ASSERT_EQ(selectors.size(), 3u);
  // The dot and the colon leave no nodes, so the three kinds of selector are told apart by their
  // children: a key alone, a STAR, or a key with an expression.
  EXPECT_EQ(child_rules(selectors[0]), "property_key_name");
  EXPECT_EQ(child_rules(selectors[1]), "STAR");
  EXPECT_EQ(child_rules(selectors[2]), "property_key_name expression");
  EXPECT_EQ(shape("n{}", Rule::map_projection_postfix), "");
  EXPECT_EQ(shape("n{. name, . *}", Rule::map_projection_postfix),
            "map_projection_selector map_projection_selector");
  // One bad selector gives up the whole projection: reading falls back to the `n` alone and ends
  // at 1. A trailing comma does this, and so does a name with neither dot nor colon.
  EXPECT_EQ(expr_end("n{.name,}"), 1u);
  EXPECT_EQ(expr_end("n{name}"), 1u);
  EXPECT_EQ(shape("x::INTEGER", Rule::type_cast_postfix), "double_colon literal_type_expr");
  EXPECT_EQ(shape("x :: INTEGER", Rule::postfix_expression), "atom postfix_op");
  EXPECT_EQ(shape("x::INTEGER::STRING", Rule::postfix_expression), "atom postfix_op postfix_op");
  m = expr("a.b[0]{.c}::STRING");
  std::string ops;
  // Each postfix_op wraps one specific operator as its child 0. Collecting those names in source
  // order shows that the four kinds can follow each other on a single atom.
  for (Node op : find_all(m.tree.root(), Rule::postfix_op)) ops += std::string(op.child(0).rule_name()) + " ";
  EXPECT_EQ(ops, "property_lookup index_or_slice map_projection_postfix type_cast_postfix ");
}

TEST(Expression, AtomChoice) {
  struct AtomCase {
    const char* text;
    const char* atom_child;
  };
  // Several forms share their opening words, so the table checks which one wins. Braces make
  // exists and count a subquery, parentheses a function call. A special form that lacks its
  // distinguishing part falls back to a call: any without WHERE, reduce without a bar, CAST
  // without AS.
  const std::vector<AtomCase> cases = {
      {"CASE x WHEN 1 THEN 'a' END", "case_expression"},
      {"EXISTS { (n)-->(m) }", "exists_subquery"},
      {"exists(n.name)", "function_invocation"},
      {"COUNT { (n) }", "count_subquery"},
      {"count(*)", "function_invocation"},
      {"count(n)", "function_invocation"},
      {"n:Person", "label_predicate"},
      {"n", "variable"},
      {"all(x IN l WHERE x > 0)", "list_predicate"},
      {"any(x IN list)", "function_invocation"},
      {"reduce(a = 0, x IN l | a + x)", "reduce_expression"},
      {"reduce(acc = 0, x IN list)", "function_invocation"},
      {"CAST(x AS INTEGER)", "cast_call_expression"},
      {"CAST(x)", "function_invocation"},
      {"TRY_CAST(s AS DATE)", "try_cast_call_expression"},
      {"(x AS STRING)", "type_cast_expression"},
      {"(x)", "parenthesized_expression"},
      {"f(1)", "function_invocation"},
      {"[1]", "literal"},
      {"$p", "parameter"},
      {"TRUE", "literal"},
      {"CASE", "variable"},
  };
  for (const AtomCase& c : cases) {
    // The first atom found is the outermost one: `(x)` must answer parenthesized_expression, not
    // the variable inside it.
    EXPECT_EQ(shape(c.text, Rule::atom), c.atom_child) << c.text;
  }
  // A CASE without a branch: the word CASE is a variable and x is left over.
  EXPECT_EQ(expr_end("CASE x END"), 5u);
}

TEST(Expression, CaseForms) {
  // Branches get no node of their own: WHEN and THEN alternate with their expressions in one flat
  // list. An expression directly after CASE is the value being compared.
  EXPECT_EQ(shape("CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", Rule::simple_case_expression),
            "CASE expression WHEN expression THEN expression WHEN expression THEN expression ELSE expression END");
  // With WHEN directly after CASE there is no value to compare, which selects the generic form.
  EXPECT_EQ(shape("case when x > 1 then 'big' end", Rule::case_expression), "generic_case_expression");
  EXPECT_EQ(shape("CASE WHEN a THEN 1 ELSE 2 END", Rule::generic_case_expression),
            "CASE WHEN expression THEN expression ELSE expression END");
}

TEST(Expression, Subqueries) {
  EXPECT_EQ(shape("EXISTS { MATCH (n)-->(m) WHERE m.age > 30 }", Rule::exists_subquery),
            "EXISTS MATCH pattern where_clause");
  EXPECT_EQ(shape("EXISTS { (n)-->(m) }", Rule::exists_subquery), "EXISTS pattern");
  // Accepted without MATCH too.
  EXPECT_EQ(shape("EXISTS { (n)-->(m) WHERE m.age > 30 }", Rule::exists_subquery), "EXISTS pattern where_clause");
  // EXISTS takes a full pattern, so parts separated by commas are allowed, unlike in COUNT.
  EXPECT_EQ(shape("EXISTS { (a), (b) }", Rule::pattern), "pattern_part pattern_part");
  // COUNT holds a single pattern_element directly, and its condition appears as WHERE and an
  // expression, not as a where_clause node. Code that walks both subqueries can't treat them
  // alike.
  EXPECT_EQ(shape("COUNT { (n)-->(m) }", Rule::count_subquery), "COUNT pattern_element");
  EXPECT_EQ(shape("count { MATCH (n)-->(m) WHERE m.x = 1 }", Rule::count_subquery),
            "COUNT MATCH pattern_element WHERE expression");
  EXPECT_EQ(shape("COUNT{(n)}", Rule::count_subquery), "COUNT pattern_element");
  // A path variable, as in EXISTS and in a pattern comprehension.
  EXPECT_EQ(shape("COUNT { p = (n)-->(m) }", Rule::count_subquery), "COUNT variable eq pattern_element");
  EXPECT_EQ(shape("COUNT { MATCH `a p`=(n) WHERE true }", Rule::count_subquery),
            "COUNT MATCH variable eq pattern_element WHERE expression");
  // The bar leaves no node: the expression after WHERE is the condition and the last one is the
  // projection.
  EXPECT_EQ(shape("[p = (n)-->(m) WHERE m.x | p]", Rule::pattern_comprehension),
            "variable eq pattern_element WHERE expression expression");
  // The shortest-path forms, named or not, as in EXISTS.
  EXPECT_EQ(shape("COUNT { p = shortestPath((a)-->(b)) }", Rule::count_subquery),
            "COUNT variable eq shortest_path_pattern");
  EXPECT_EQ(shape("COUNT { MATCH ALLSHORTESTPATHS ( (a)-[*]-(b) ) WHERE true }", Rule::count_subquery),
            "COUNT MATCH shortest_path_pattern WHERE expression");
  EXPECT_EQ(shape("[p = allShortestPaths((a)-[*]->(b)) WHERE length(p) > 1 | p]", Rule::pattern_comprehension),
            "variable eq shortest_path_pattern WHERE expression expression");
  EXPECT_EQ(shape("[shortestPath((a)-->(b)) | 1]", Rule::pattern_comprehension),
            "shortest_path_pattern expression");
  // A function of that name in a list is no comprehension.
  EXPECT_EQ(shape("[shortestPath(1)]", Rule::list_literal), "expression");
  // These go through the whole-statement parse because the expression rule would still succeed on
  // a shorter front, such as COUNT read as a variable. They cover a second pattern after a comma,
  // a shortest path inside another, and two path variables.
  for (const char* bad : {"RETURN COUNT { (a), (b) }", "RETURN COUNT { p = (a), (b) }",
                          "RETURN COUNT { p = shortestPath((a)-->(b)), (c) }",
                          "RETURN COUNT { shortestPath(shortestPath((a)-->(b))) }",
                          "RETURN [p = shortestPath((a)-->(b)), (c) | 1]", "RETURN [p = (a), (b) | 1]",
                          "RETURN [p = q = (a) | 1]"}) {
    EXPECT_FALSE(parse(bad).has_value()) << bad;
  }
}

TEST(Expression, LabelAndListPredicatesAndReduce) {
  EXPECT_EQ(shape("n:Person", Rule::label_predicate), "variable node_labels");
  EXPECT_EQ(shape("n :Person:Employee", Rule::node_labels), "node_label_set node_label_set");
  // The bar joins alternatives within one set, while a colon starts a new set: `n:A|B:C` has the
  // sets `A|B` and `C`, and the first one is looked at here.
  EXPECT_EQ(shape("n:A|B:C", Rule::node_label_set), "label_name label_name");
  EXPECT_EQ(shape("all(x IN list WHERE x > 0)", Rule::list_predicate), "ALL variable IN expression WHERE expression");
  // Only the leading quantifier is compared, as the children behind it follow the same layout as
  // for all.
  EXPECT_EQ(shape("NONE(x IN [1, 2] WHERE x = 3)", Rule::list_predicate).substr(0, 4), "NONE");
  EXPECT_EQ(shape("single(x IN l WHERE x)", Rule::list_predicate).substr(0, 6), "SINGLE");
  EXPECT_EQ(shape("any(x IN list WHERE x > 0)", Rule::list_predicate).substr(0, 4), "ANY_");
  EXPECT_EQ(shape("any(x IN list)", Rule::function_invocation), "function_name expression");
  // The order is accumulator, start value, loop variable, list and body. The comma and the bar
  // leave no nodes, so the body is known only by being last.
  EXPECT_EQ(shape("reduce(acc = 0, x IN [1, 2, 3] | acc + x)", Rule::reduce_expression),
            "REDUCE variable eq expression variable IN expression expression");
  EXPECT_EQ(shape("REDUCE(s='',w IN words|s+w)", Rule::atom), "reduce_expression");
  // Without a bar the same text is a call with two arguments, `acc = 0` and `x IN list`, each read
  // as an ordinary comparison.
  EXPECT_EQ(shape("reduce(acc = 0, x IN list)", Rule::function_invocation),
            "function_name expression expression");
}

TEST(Expression, ParenthesesAndComprehensions) {
  EXPECT_EQ(shape("((x))", Rule::parenthesized_expression), "expression");
  RuleMatch m = expr("((x))");
  // Each pair of parentheses keeps its node, although neither changes the value.
  EXPECT_EQ(find_all(m.tree.root(), Rule::parenthesized_expression).size(), 2u);
  EXPECT_EQ(shape("[x IN list]", Rule::list_comprehension), "variable IN expression");
  EXPECT_EQ(shape("[x IN list WHERE x > 1]", Rule::list_comprehension), "variable IN expression WHERE expression");
  // With no WHERE child, the expression after the list is the projection. With one, the expression
  // behind WHERE is the condition, so a reader must look for the keyword instead of counting
  // expressions.
  EXPECT_EQ(shape("[x IN list | x * 2]", Rule::list_comprehension), "variable IN expression expression");
  EXPECT_EQ(shape("[x IN list WHERE x > 1 | x * 2]", Rule::list_comprehension),
            "variable IN expression WHERE expression expression");
  EXPECT_EQ(shape("[(a)-->(b) | b.name]", Rule::pattern_comprehension), "pattern_element expression");
  EXPECT_EQ(shape("[(a)-->(b) WHERE b.x > 1 | b]", Rule::pattern_comprehension),
            "pattern_element WHERE expression expression");
  // A pattern comprehension needs a bar and a projection. Without them `(a)` is a variable in
  // parentheses, and the brackets are a list of one element.
  EXPECT_EQ(shape("[(a)]", Rule::list_literal), "expression");
  EXPECT_EQ(shape("[(a)]", Rule::atom), "literal");
  // Although `x IN list` is an expression by itself, it can't be the first element of a longer
  // list written this way.
  EXPECT_FALSE(parse("RETURN [x IN list, y]").has_value());
  // The blank before "]" lies inside the comprehension.
  m = expr("[x IN list ]");
  // The node covers the text between the brackets, without the brackets themselves.
  EXPECT_EQ(find_rule(m.tree.root(), Rule::list_comprehension)->text(), "x IN list ");
}

// Where a comprehension's or reduce's bar may follow, `| name` after a label
// is another label only when the name ends the label test there; any other
// bar is the form's own.
TEST(Expression, TheBarAfterALabelInAComprehension) {
  // In `x:A | x.k` the name x is followed by a dot, so it doesn't end the test and the bar opens
  // the projection. In `x:A | y]` the bracket follows y, so y is a second label and there is no
  // projection. In `x:A|B | x.k` B is followed by another bar, which makes B a label and leaves
  // the second bar to the comprehension.
  const std::pair<const char*, const char*> cases[] = {
      {"[x IN l WHERE x:A | x.k]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A|x.k]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A|B | x.k]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A|B:C | f(x)]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A | x[0]]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A | x {.k}]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A | y + 1]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A | y::STRING]", "variable IN expression WHERE expression expression"},
      {"[x IN l WHERE x:A|B AND x.k > 1 | x.k]", "variable IN expression WHERE expression expression"},
      // The name ends the label test: another label.
      {"[x IN l WHERE x:A|B]", "variable IN expression WHERE expression"},
      {"[x IN l WHERE x:A | y]", "variable IN expression WHERE expression"},
      {"[x IN l WHERE x:A|B OR x:C]", "variable IN expression WHERE expression"},
      {"[x IN l WHERE x:A|B:C]", "variable IN expression WHERE expression"},
      // Inside brackets of its own the bar is no comprehension's.
      {"[x IN l WHERE (x:A|B) | x]", "variable IN expression WHERE expression expression"},
      {"[x IN l | x:A|B]", "variable IN expression expression"},
  };
  for (const auto& [text, children] : cases) {
    // A wrong reading of the bar shows in the number of expressions: a projection taken for a
    // label removes the last one, and a label taken for a projection adds one.
    EXPECT_EQ(shape(text, Rule::list_comprehension), children) << text;
  }
  // A pattern comprehension's bar must come, so a name followed by "]"
  // is its projection.
  for (const char* text : {"[(n)-[r]->() WHERE r:P | r.k]", "[(n)-[r]->() WHERE r:P|Q | r.k]",
                           "[(n)-->(m) WHERE m:A | m]"}) {
    // The third text differs from the list form: `| m]` would be a label there, but here it has to
    // be the projection.
    EXPECT_EQ(shape(text, Rule::pattern_comprehension), "pattern_element WHERE expression expression")
        << text;
  }
  EXPECT_EQ(shape("reduce(s = 0, x IN l | s + x)", Rule::reduce_expression),
            "REDUCE variable eq expression variable IN expression expression");
  // Outside these forms the alternatives read on: a property of the test.
  EXPECT_EQ(find_all(expr("x:A|B.k").tree.root(), Rule::label_name).size(), 2u);
  // The same characters give two labels outside a comprehension and one inside it, where `B.k`
  // becomes the projection.
  EXPECT_EQ(find_all(expr("[x IN l WHERE x:A|B.k]").tree.root(), Rule::label_name).size(), 1u);
}

TEST(Expression, FunctionCalls) {
  // The last name of a dotted call is the function, and the names before it form the namespace.
  EXPECT_EQ(shape("string.upper(s)", Rule::function_name), "namespace symbolic_name");
  EXPECT_EQ(shape("string.upper(s)", Rule::namespace_), "symbolic_name");
  EXPECT_EQ(shape("upper(s)", Rule::function_name), "symbolic_name");
  EXPECT_EQ(shape("a.b.c(1, 2)", Rule::namespace_), "symbolic_name symbolic_name");
  EXPECT_EQ(shape("a.b.c(1, 2)", Rule::function_invocation), "function_name expression expression");
  EXPECT_EQ(shape("a . b ( 1 )", Rule::atom), "function_invocation");
  // The parenthesis decides: `n.name(1)` is a call of name in the namespace n, while `n.name`
  // without one is a property lookup on a variable.
  EXPECT_EQ(shape("n.name(1)", Rule::atom), "function_invocation");
  EXPECT_EQ(shape("n.name", Rule::postfix_expression), "atom postfix_op");
  EXPECT_EQ(expr_end("a.(1)"), 1u);
  // The call fails for want of a name after the second dot, yet `a.b` still reads as a property
  // lookup, so the end is 3 and not 1.
  EXPECT_EQ(expr_end("a.b.(1)"), 3u);
  EXPECT_EQ(shape("count(*)", Rule::function_invocation), "function_name STAR");
  EXPECT_EQ(shape("count(DISTINCT x)", Rule::function_invocation), "function_name DISTINCT expression");
  EXPECT_EQ(shape("count(DISTINCT *)", Rule::function_invocation), "function_name DISTINCT STAR");
  EXPECT_EQ(shape("f()", Rule::function_invocation), "function_name");
  // Here distinct is the keyword and no argument follows. In the next case the longer word
  // distinctCount is an ordinary variable, as the keyword has to end at a word boundary.
  EXPECT_EQ(shape("f(distinct)", Rule::function_invocation), "function_name DISTINCT");
  EXPECT_EQ(shape("f(distinctCount)", Rule::function_invocation), "function_name expression");
  EXPECT_EQ(shape("`my ns`.`a fn`(1)", Rule::atom), "function_invocation");
  // Checked through the whole statement, because the expression rule alone would accept `f` as a
  // variable and leave the rest unread.
  EXPECT_FALSE(parse("RETURN f(*, 1)").has_value());
  EXPECT_FALSE(parse("RETURN f(1,)").has_value());
}

TEST(Expression, CastsAndTypes) {
  EXPECT_EQ(shape("cast (x + 1 AS FLOAT)", Rule::cast_call_expression), "CAST expression AS literal_type_expr");
  EXPECT_EQ(shape("(x AS STRING)", Rule::type_cast_expression), "expression AS literal_type_expr");
  // INTEGER is an ordinary name to the grammar, so an unknown type such as Foo parses as well.
  // Rejecting it isn't the parser's part.
  EXPECT_EQ(shape("CAST(x AS INTEGER)", Rule::literal_named_type), "symbolic_name");
  EXPECT_EQ(shape("CAST(v AS VECTOR<FLOAT32>(3))", Rule::literal_vector_type),
            "VECTOR vector_coord_type integer_literal");
  // The dimension may be written in hexadecimal, and blanks are allowed around the angle brackets
  // and parentheses.
  EXPECT_EQ(shape("CAST(v AS VECTOR < INT8 > ( 0x10 ))", Rule::vector_coord_type), "INT8");
  // The closing `>>` has to be read as two separate brackets, one for each list.
  EXPECT_EQ(shape("CAST(l AS LIST<LIST<INTEGER>>)", Rule::literal_list_type), "LIST literal_type_expr");
  EXPECT_EQ(shape("CAST(t AS LOCAL DATETIME)", Rule::literal_named_type), "LOCAL_DATETIME");
  EXPECT_EQ(shape("CAST(x AS Foo)", Rule::atom), "cast_call_expression");
  // Without angle brackets LIST is no list type and falls back to a plain type name.
  EXPECT_EQ(shape("CAST(x AS LIST)", Rule::literal_named_type), "symbolic_name");
  EXPECT_EQ(shape("x::VECTOR<INTEGER>(2)", Rule::vector_coord_type), "INTEGER");
  // No cast: the word CAST alone is the atom and the rest is left over.
  EXPECT_EQ(expr_end("CAST(x AS LIST<>)"), 4u);
  // The dimension is an integer literal without a sign, so -3 fails the cast. An end of 4 is the
  // length of the word CAST.
  EXPECT_EQ(expr_end("CAST(v AS VECTOR<FLOAT32>(-3))"), 4u);
}

TEST(Expression, ProcedureCalls) {
  // CALL is a statement and no expression, so these cases parse whole texts.
  auto tree = parse("CALL db.labels()");
  ASSERT_TRUE(tree);
  EXPECT_EQ(child_rules(*find_rule(tree->root(), Rule::procedure_invocation)), "procedure_name");
  EXPECT_EQ(child_rules(*find_rule(tree->root(), Rule::procedure_name)), "namespace symbolic_name");
  tree = parse("CALL my.proc(1, 'a')");
  ASSERT_TRUE(tree);
  EXPECT_EQ(child_rules(*find_rule(tree->root(), Rule::procedure_invocation)),
            "procedure_name expression expression");
  // DISTINCT and the star belong to function calls only: a procedure's parentheses accept plain
  // expressions.
  EXPECT_FALSE(parse("CALL my.proc(DISTINCT 1)").has_value());
  EXPECT_FALSE(parse("CALL my.proc(*)").has_value());
}

}  // namespace
}  // namespace zelk::parser::testing
