// The parse-tree API a lowering pass walks, and the shared lowering checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "parser/util.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

TEST(ParseTree, RuleIdsAndNames) {
  // These spot checks pin the numbering across the whole enum: a rule added, removed or moved
  // ahead of one of them shifts its index and fails here.
  EXPECT_EQ(peg::rule_index(Rule::EOI), 0u);
  EXPECT_EQ(peg::rule_index(Rule::query), 4u);
  EXPECT_EQ(peg::rule_index(Rule::REDUCE), 132u);
  EXPECT_EQ(peg::rule_index(Rule::ALL), 206u);
  EXPECT_EQ(peg::rule_index(Rule::index_or_slice), 258u);
  EXPECT_EQ(peg::rule_index(Rule::STAR), 311u);
  // The trailing underscore of NULL_ and namespace_ only keeps the enumerators clear of a C++
  // macro and a keyword, so the name drops it. Suffixes such as _KW and _T are part of the name
  // and stay.
  EXPECT_EQ(peg::rule_name(Rule::NULL_), "NULL");
  EXPECT_EQ(peg::rule_name(Rule::namespace_), "namespace");
  EXPECT_EQ(peg::rule_name(Rule::DROP_KW), "DROP_KW");
  EXPECT_EQ(peg::rule_name(Rule::ANY_T), "ANY_T");
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < peg::kRuleCount; ++i) names.push_back(peg::rule_name(static_cast<Rule>(i)));
  // Sorting puts equal names side by side, so adjacent_find reaching the end proves that no two
  // rules share a name.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
}

TEST(ParseTree, WalkingTheTree) {
  const std::string text = "MATCH (n:Person) WHERE n.age > 30 RETURN n.name";
  auto parsed = parse(text);
  ASSERT_TRUE(parsed);
  // Nodes stay valid when the tree moves.
  peg::ParseTree tree = std::move(*parsed);
  Node root = tree.root();
  EXPECT_EQ(root.rule(), Rule::query);
  EXPECT_EQ(root.start(), 0u);
  EXPECT_EQ(root.end(), text.size());
  EXPECT_EQ(child_rules(root), "statement EOI");
  // EOI is a node of its own with an empty range at the end of the text, so code that walks the
  // root's children meets it after the statement.
  Node eoi = root.child(1);
  EXPECT_EQ(eoi.start(), text.size());
  EXPECT_EQ(eoi.text(), "");

  Node query = *find_rule(root, Rule::single_part_query);
  peg::NodeChildren clauses = query.children();
  ASSERT_EQ(clauses.size(), 2u);
  EXPECT_EQ(clauses[0].rule(), Rule::reading_clause);
  // The child range has to work with iterator subtraction and standard algorithms, not just with
  // indexing.
  EXPECT_EQ(clauses.end() - clauses.begin(), 2);
  EXPECT_EQ(std::count_if(clauses.begin(), clauses.end(), [](Node n) { return n.rule() == Rule::return_clause; }),
            1);
  Node match = clauses[0].child(0);
  EXPECT_EQ(match.rule_name(), "match_clause");
  // The clause's text runs up to RETURN at 34 and so keeps the blank after 30; code that uses a
  // node's text may have to trim it.
  EXPECT_EQ(match.text(), "MATCH (n:Person) WHERE n.age > 30 ");
  EXPECT_TRUE(match.find_child(Rule::where_clause).has_value());
  EXPECT_FALSE(match.find_child(Rule::OPTIONAL).has_value());
  // The search finds the first such name in the clause, which is the variable n and not the label
  // Person after it.
  Node label = *find_rule(match, Rule::unescaped_symbolic_name);
  EXPECT_EQ(label.text(), "n");
  EXPECT_FALSE(label.has_children());
  EXPECT_GT(tree.node_count(), 40u);
  EXPECT_TRUE(tree.dump().starts_with("query 0..47\n  statement 0..47\n"));
}

TEST(ParseTree, ParseRule) {
  // parse_rule accepts a match of only the start of the text. The expression ends at 5, the blank
  // after it is taken too, giving 6, and "rest" is left over.
  auto m = parse_rule(Rule::expression, "1 + 2 rest");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->end, 6u);
  EXPECT_EQ(m->tree.root().rule(), Rule::expression);
  // A rule that makes no node cannot be the root of a tree, so asking for it is an error even
  // though the text matches.
  auto silent = parse_rule(Rule::WHITESPACE, " ");
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().message, "rule WHITESPACE makes no node");
  auto failed = parse_rule(Rule::map_literal, "{a: }");
  ASSERT_FALSE(failed);
  // The error's span covers the whole text of 5 characters, not the place where the value is
  // absent.
  EXPECT_EQ(failed.error().span, (Span{0, 5}));
}

TEST(ParseTree, SharedLoweringChecks) {
  auto tree = parse("RETURN 1");
  ASSERT_TRUE(tree);
  Node statement = tree->root().child(0);
  auto inner = single_inner(statement);
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->rule(), Rule::regular_query);
  Node keyword = *find_rule(tree->root(), Rule::RETURN);
  // A keyword is a leaf, so single_inner has no child to return and reports the keyword's own
  // span, 0..6.
  auto none = single_inner(keyword);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), (ParseError{"expected inner rule", Span{0, 6}}));
  EXPECT_EQ(unexpected_rule("statement", keyword), (ParseError{"expected statement, got RETURN", Span{0, 6}}));
}

TEST(ParseTree, ErrorForms) {
  const ParseError error{"expected \"x\"\n", Span{3, 7}};
  // display keeps the message raw, line break included, while debug escapes its quotes and line
  // break.
  EXPECT_EQ(error.display(), "parse error at 3..7: expected \"x\"\n");
  EXPECT_EQ(error.debug(), "Message { message: \"expected \\\"x\\\"\\n\", span: Span { start: 3, end: 7 } }");
}

TEST(ParseTree, ChunkListKeepsEveryRecordInPlace) {
  // Across the first chunk's growth and several further chunks, with and
  // without a reservation, and after a move.
  using Nodes = peg::ChunkList<peg::NodeRecord>;
  // Three full chunks and 17 records more, so the list ends inside a fourth chunk.
  constexpr std::uint32_t kCount = 3 * Nodes::kChunkSize + 17;
  for (const std::uint32_t reserved : {0u, 10u, 5000u, 20000u}) {
    SCOPED_TRACE(reserved);
    Nodes list;
    list.reserve(reserved);
    std::vector<const peg::NodeRecord*> addresses;
    for (std::uint32_t i = 0; i < kCount; ++i) {
      list.push_back({Rule::atom, i, i + 1, 2 * i, 3});
      // Addresses are collected only from the second chunk on, because the first may be moved as
      // it grows.
      if (i >= Nodes::kChunkSize) addresses.push_back(&list.back());
    }
    Nodes moved = std::move(list);
    ASSERT_EQ(moved.size(), kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) {
      // ASSERT stops at the first wrong record instead of reporting thousands of them.
      ASSERT_EQ(moved[i].start, i);
      ASSERT_EQ(moved[i].first_child, 2 * i);
    }
    // Records past the first chunk never move.
    for (std::uint32_t i = 0; i < addresses.size(); ++i) ASSERT_EQ(addresses[i], &moved[Nodes::kChunkSize + i]);
  }
  peg::ChunkList<std::uint32_t> kids;
  std::vector<std::uint32_t> values(10000);
  for (std::uint32_t i = 0; i < values.size(); ++i) values[i] = i * 7;
  kids.append(values.begin(), values.begin() + 5);
  // The second append continues after the 5 values already there, and the joined list must read
  // back without a gap.
  kids.append(values.begin() + 5, values.end());
  ASSERT_EQ(kids.size(), values.size());
  for (std::uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(kids[i], values[i]);
}

// A list of written constants is one leaf over its items, whatever their
// number; any other list keeps an expression per item.
TEST(ParseTree, ListOfConstantsIsOneLeaf) {
  struct Case {
    std::string text;
    std::string children;  // of the first list_literal
    std::string items;     // the text of its constant_items leaf, if any
  };
  // A sign, an operator or a property lookup makes an item an expression, as does nullx, where the
  // keyword is only the start of a longer name. The leaf leaves out blanks and comments next to
  // the brackets but keeps those between items.
  const std::vector<Case> cases = {
      {"RETURN [1, 0x1F, 017, 0]", "constant_items", "1, 0x1F, 017, 0"},
      {"RETURN [1.5, 2e3, .5, 1E-2]", "constant_items", "1.5, 2e3, .5, 1E-2"},
      {"RETURN ['a', \"b\\\"\", TRUE, false, Null]", "constant_items", "'a', \"b\\\"\", TRUE, false, Null"},
      {"RETURN [ /* a */ 1 // b\n , 2 ]", "constant_items", "1 // b\n , 2"},
      {"RETURN [7]", "constant_items", "7"},
      // Not only constants: each item is an expression.
      {"RETURN [-1, 2]", "expression expression", ""},
      {"RETURN [1, x]", "expression expression", ""},
      {"RETURN [1 + 2]", "expression", ""},
      {"RETURN [true.x]", "expression", ""},
      {"RETURN [nullx]", "expression", ""},
      {"RETURN [[1]]", "expression", ""},
      {"RETURN []", "", ""},
      {"RETURN [x IN [1] | x]", "list_comprehension", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto tree = parse(c.text);
    ASSERT_TRUE(tree);
    // For the comprehension this is the outer list, so the inner [1] is not looked at.
    auto list = find_rule(tree->root(), Rule::list_literal);
    ASSERT_TRUE(list);
    EXPECT_EQ(child_rules(*list), c.children);
    // Each text ends with its list's closing bracket, so the list must reach the end of the text.
    EXPECT_EQ(list->end(), c.text.size());
    if (!c.items.empty()) {
      EXPECT_EQ(list->child(0).text(), c.items);
    }
  }
}

}  // namespace
}  // namespace zelk::parser::testing
