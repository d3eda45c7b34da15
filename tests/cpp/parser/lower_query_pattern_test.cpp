// Pattern lowering: node chains, directions, relationship details, ranges,
// label groups, types, property maps, parenthesized and shortest-path
// elements, with their spans.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ast/debug_text.hpp"
#include "lower_query_support.hpp"
#include "parser/parse_query.hpp"

namespace zelk::parser::testing {
namespace {

using ast::PatternElement;

// The pattern of the first CREATE of a statement.
const ast::Pattern& created(const ast::Document& document) {
  // The first updating clause itself has to be the CREATE: `at(0)` throws when the statement has
  // no updating clause, and `as` throws through `std::get` when it holds another kind. The
  // reference points into `document`, so callers keep the document in a named local for as long as
  // they use the pattern.
  return as<ast::UpdatingClause::Create>(first_part(document).updating_clauses.at(0)).pattern;
}

// The pattern of the first MATCH of a statement.
const ast::Pattern& matched(const ast::Document& document) {
  // Reading clauses are kept apart from updating ones, so a MATCH is looked up in its own vector,
  // with the same throwing access as in `created`.
  return as<ast::ReadingClause::Match>(first_part(document).reading_clauses.at(0)).pattern;
}

// Works only for a part whose element is a plain chain; a parenthesized or shortest-path element
// throws here, and those tests unwrap the element themselves. `part` counts the comma-separated
// parts from zero.
const PatternElement::NodeChain& chain_of(const ast::Pattern& pattern, std::size_t part = 0) {
  return as<PatternElement::NodeChain>(pattern.parts.at(part).element);
}

// Throws instead of returning an error, so a test body can use the document directly; gtest
// reports the exception as a failure, and the message carries both the statement and the parser's
// error. The document is moved out of the result and has to be bound to a local, since the helpers
// above return references into it.
ast::Document lowered(const std::string& text) {
  auto document = parse_query(text);
  if (!document) throw std::runtime_error(text + ": " + document.error().display());
  return std::move(*document);
}

// The statements here use no names, labels or properties, so the test runs without the expression
// lowering and needs no skip.
TEST(LowerPattern, RangeBounds) {
  constexpr auto none = std::nullopt;
  struct Case {
    std::string range;
    std::optional<std::uint64_t> start;
    std::optional<std::uint64_t> end;
  };
  // A single number sets both bounds, so `*2` means exactly 2, while the dots leave a missing side
  // open: `*2..` has no end and `*..3` has no start. A bare `*` and `*..` both give a range with
  // two empty bounds, which is not the same as having no range. The largest case is the top
  // unsigned 64-bit value.
  const std::vector<Case> cases = {
      {"*", none, none},
      {"*..", none, none},
      {"*2", 2, 2},
      {"*2..", 2, none},
      {"*..3", none, 3},
      {"*2..3", 2, 3},
      {"* 2 .. 3", 2, 3},
      {"*010", 10, 10},  // the digits are read in decimal
      {"*3..1", 3, 1},   // neither ordered nor limited here
      {"*0", 0, 0},
      {"*0..0", 0, 0},
      {"*18446744073709551615", UINT64_MAX, UINT64_MAX},
      // Comments between the tokens count as blanks.
      {"*2 /* c */", 2, 2},
      {"*1 /* c */ ..3", 1, 3},
      {"*2 /* c */ ..", 2, none},
      {"*/* c */2", 2, 2},
      {"*2../* c */3", 2, 3},
      {"*1 /* .. */", 1, 1},  // the dots inside a comment are no range
      {"*.. /* 5 */", none, none},
      {"* // c\n 2 .. // d\n 3\n", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    const ast::Document document = lowered("CREATE ()-[" + c.range + "]->()");
    const ast::RelationshipPattern& rel = chain_of(created(document)).chain.at(0).relationship;
    ASSERT_TRUE(rel.detail.has_value());
    // The range has to be present even where both bounds are empty; the bounds alone could not
    // tell `*` from a missing range.
    ASSERT_TRUE(rel.detail->range.has_value());
    EXPECT_EQ(rel.detail->range->start, c.start);
    EXPECT_EQ(rel.detail->range->end, c.end);
    // `CREATE ()-[` is 11 bytes long and each case begins with `*`, so the span starts at 11
    // whatever blanks or comments follow.
    EXPECT_EQ(rel.detail->range->span.start, 11u);
  }
  // A range spans from the `*` to its end.
  const ast::Document document = lowered("CREATE ()-[   *1..3]->()");
  // The three blanks after the bracket stay outside the span: the `*` is at 14 and the five bytes
  // of `*1..3` end at 19. Comparing the debug text checks the bounds and the span at once.
  EXPECT_EQ(ast::debug_text(*chain_of(created(document)).chain.at(0).relationship.detail->range),
            "RangeLiteral { start: Some(1), end: Some(3), span: Span { start: 14, end: 19 } }");
}

// An arrowhead on one side gives that direction; none, or one on both sides, gives Undirected.
// `detail` depends on the brackets alone, so `-->` has none while `-[]->` has an empty one.
TEST(LowerPattern, DirectionsAndDetails) {
  struct Case {
    std::string relationship;
    ast::Direction direction;
    bool detail;
  };
  // The last case writes its dashes as an en dash and an em dash, three bytes each in UTF-8.
  const std::vector<Case> cases = {
      {"-->", ast::Direction::Right, false},  {"<--", ast::Direction::Left, false},
      {"--", ast::Direction::Undirected, false}, {"<-->", ast::Direction::Undirected, false},
      {"-[]->", ast::Direction::Right, true},  {"<-[]-", ast::Direction::Left, true},
      {"-[]-", ast::Direction::Undirected, true}, {"<-[]->", ast::Direction::Undirected, true},
      {"\u2013[]\u2014>", ast::Direction::Right, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relationship);
    const std::string text = "CREATE ()" + c.relationship + "()";
    const ast::Document document = lowered(text);
    const ast::PatternElementChain& step = chain_of(created(document)).chain.at(0);
    EXPECT_EQ(step.relationship.direction, c.direction);
    // Spans count bytes, as `size()` does. With `-->` the relationship is 9..12, the step 9..14
    // and its node 12..14; the dash characters make the last relationship nine bytes long, 9..18.
    EXPECT_EQ(step.relationship.span, (Span{9, 9 + c.relationship.size()}));
    EXPECT_EQ(step.span, (Span{9, text.size()}));
    EXPECT_EQ(step.node.span, (Span{text.size() - 2, text.size()}));
    ASSERT_EQ(step.relationship.detail.has_value(), c.detail);
    if (c.detail) {
      // Brackets without content: a detail whose members are all empty.
      const ast::RelationshipDetail& detail = *step.relationship.detail;
      EXPECT_FALSE(detail.variable.has_value());
      EXPECT_TRUE(detail.types.empty());
      EXPECT_FALSE(detail.range.has_value());
      EXPECT_FALSE(detail.properties.has_value());
    }
  }
}

// Needs no expression lowering, since the nodes are all empty.
TEST(LowerPattern, ChainsPartsAndSpans) {
  //                                      0         1         2
  //                                      0123456789012345678901234567
  const ast::Document document = lowered("CREATE ()-->()<--(), ( )");
  const ast::Pattern& pattern = created(document);
  EXPECT_EQ(pattern.span, (Span{7, 24}));
  ASSERT_EQ(pattern.parts.size(), 2u);
  EXPECT_FALSE(pattern.parts[0].binding.has_value());
  // The part ends before the comma at 19, while the pattern runs on to the end of its last part at
  // 24.
  EXPECT_EQ(pattern.parts[0].span, (Span{7, 19}));
  const PatternElement::NodeChain& chain = chain_of(pattern);
  EXPECT_EQ(chain.span, (Span{7, 19}));
  EXPECT_EQ(chain.head.span, (Span{7, 9}));
  ASSERT_EQ(chain.chain.size(), 2u);
  // A step covers its relationship and the node it leads to. The node at 12..14 therefore belongs
  // to the first step only, and the second starts at 14 with its own arrow.
  EXPECT_EQ(chain.chain[0].span, (Span{9, 14}));
  EXPECT_EQ(chain.chain[1].span, (Span{14, 19}));
  EXPECT_EQ(chain.chain[1].relationship.direction, ast::Direction::Left);
  // A lone node: no variable, no labels, no properties, no steps.
  const PatternElement::NodeChain& lone = chain_of(pattern, 1);
  EXPECT_TRUE(lone.chain.empty());
  EXPECT_EQ(lone.head.span, (Span{21, 24}));
  EXPECT_FALSE(lone.head.variable.has_value());
  EXPECT_TRUE(lone.head.labels.empty());
  EXPECT_FALSE(lone.head.properties.has_value());
}

// Each pair of parentheses keeps its own layer in the tree instead of being folded away, so the
// two pairs around the chain must be unwrapped one by one. Every layer's span includes its own
// parentheses: 7..18, then 8..17, then the chain at 9..16.
TEST(LowerPattern, ParenthesizedAndShortestPath) {
  {
    const ast::Document document = lowered("CREATE ((()-->()))");
    const auto& outer = as<PatternElement::Parenthesized>(created(document).parts.at(0).element);
    EXPECT_EQ(outer.span, (Span{7, 18}));
    const auto& inner = as<PatternElement::Parenthesized>(*outer.element);
    EXPECT_EQ(inner.span, (Span{8, 17}));
    const auto& chain = as<PatternElement::NodeChain>(*inner.element);
    EXPECT_EQ(chain.span, (Span{9, 16}));
    EXPECT_EQ(chain.chain.size(), 1u);
  }
  struct Case {
    std::string text;
    bool all;
  };
  // The function names match in any letter case, and blanks may stand before and inside the
  // parentheses. `all` is what separates the two functions, as both lower to the same record.
  for (const Case& c : {Case{"CREATE shortestPath(()-[*]-())", false}, Case{"CREATE ALLSHORTESTPATHS(()-[*]-())", true},
                        Case{"CREATE ShortestPath ( ()-[*]-() )", false}}) {
    SCOPED_TRACE(c.text);
    const ast::Document document = lowered(c.text);
    const auto& path = as<PatternElement::ShortestPath>(created(document).parts.at(0).element);
    EXPECT_EQ(path.all, c.all);
    // The span runs from the function name to the closing parenthesis, which ends each text; for
    // the first case that is 7..30.
    EXPECT_EQ(path.span, (Span{7, c.text.size()}));
    const auto& chain = as<PatternElement::NodeChain>(*path.element);
    ASSERT_EQ(chain.chain.size(), 1u);
    EXPECT_EQ(chain.chain[0].relationship.direction, ast::Direction::Undirected);
    EXPECT_TRUE(chain.chain[0].relationship.detail->range.has_value());
  }
}

// Labels and types are stored differently. In labels a `:` opens a new group and a `|` adds to the
// current one, so `:A|B:C` gives {A, B} and {C}. Types form one flat list.
TEST(LowerPattern, LabelsTypesAndRange) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  //                                      0         1         2         3
  //                                      0123456789012345678901234567890
  const ast::Document document = lowered("MATCH (n:A|B:C)-[r:T|:U*2..]->(m) RETURN n");
  const PatternElement::NodeChain& chain = chain_of(matched(document));
  ASSERT_TRUE(chain.head.variable.has_value());
  EXPECT_EQ(*chain.head.variable, (ast::Variable{"n", {7, 8}}));
  EXPECT_EQ(chain.head.labels, (ast::LabelGroups{{"A", "B"}, {"C"}}));
  ASSERT_EQ(chain.chain.size(), 1u);
  const ast::RelationshipPattern& rel = chain.chain[0].relationship;
  EXPECT_EQ(rel.direction, ast::Direction::Right);
  ASSERT_TRUE(rel.detail.has_value());
  // Comparing the optional with a plain value also fails when it is empty, so no separate presence
  // check is needed.
  EXPECT_EQ(rel.detail->variable, (ast::Variable{"r", {17, 18}}));
  EXPECT_EQ(rel.detail->types, (ast::TypeList{"T", "U"}));
  ASSERT_TRUE(rel.detail->range.has_value());
  EXPECT_EQ(rel.detail->range->start, 2u);
  EXPECT_FALSE(rel.detail->range->end.has_value());
  // The detail's span takes in both brackets, from 16 up to 28, but not the dashes or the
  // arrowhead.
  EXPECT_EQ(rel.detail->span, (Span{16, 28}));
  EXPECT_EQ(chain.chain[0].node.variable, (ast::Variable{"m", {31, 32}}));
}

// Repeated names are neither merged nor sorted: `:A:A` stays two groups and `:T|:T` two types.
// `|:U` and `|V` add a type alike, and backticks are dropped while the blank inside them stays.
TEST(LowerPattern, NamesKeepOrderAndRepeats) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  struct Case {
    std::string pattern;
    ast::LabelGroups labels;
    ast::TypeList types;
  };
  const std::vector<Case> cases = {
      {"(n:A:A)-[:T|:T]->()", {{"A"}, {"A"}}, {"T", "T"}},
      {"(n : A | B)-[:T|:U|V]->()", {{"A", "B"}}, {"T", "U", "V"}},
      {"(n:A|B|C:D:E)-[:`x y`]->()", {{"A", "B", "C"}, {"D"}, {"E"}}, {"x y"}},
      {"(n:`A b`)-[r]->()", {{"A b"}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const ast::Document document = lowered("CREATE " + c.pattern);
    const PatternElement::NodeChain& chain = chain_of(created(document));
    EXPECT_EQ(chain.head.labels, c.labels);
    // Dereferenced unchecked, so a case added to the table needs a bracketed relationship.
    EXPECT_EQ(chain.chain.at(0).relationship.detail->types, c.types);
  }
}

// Properties are held as an expression, which may be a map literal or a parameter; the test covers
// one of each.
TEST(LowerPattern, PropertiesAndPathBinding) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  //                                      0         1         2         3
  //                                      0123456789012345678901234567890123
  const ast::Document document = lowered("CREATE p = (a {k: 1})-[r $props]->(b)");
  const ast::PatternPart& part = created(document).parts.at(0);
  EXPECT_EQ(part.binding, (ast::Variable{"p", {7, 8}}));
  EXPECT_EQ(part.span, (Span{7, 37}));
  const PatternElement::NodeChain& chain = as<PatternElement::NodeChain>(part.element);
  // The binding belongs to the part and not to the chain: the part starts at `p`, 7, and the chain
  // at its first parenthesis, 11.
  EXPECT_EQ(chain.span, (Span{11, 37}));
  ASSERT_TRUE(chain.head.properties.has_value());
  EXPECT_TRUE(chain.head.properties->is<ast::Expr::Map>());
  EXPECT_EQ(chain.head.properties->span(), (Span{14, 20}));
  const ast::RelationshipDetail& detail = *chain.chain.at(0).relationship.detail;
  ASSERT_TRUE(detail.properties.has_value());
  // The span includes the `$`, though the parameter's name below does not.
  EXPECT_EQ(detail.properties->span(), (Span{25, 31}));
  EXPECT_EQ(as<ast::Expr::Parameter>(*detail.properties).name, "props");
  EXPECT_FALSE(chain.chain.at(0).node.properties.has_value());
}

// A binding in front of a shortest path is also kept on the part, so the path's own span starts at
// the function name, 10, and ends after the closing parenthesis, 35, without the blank before
// RETURN.
TEST(LowerPattern, MatchWithPathBindingAndShortestPath) {
  ZELK_NEEDS_EXPRESSION_LOWERING();
  const ast::Document document = lowered("MATCH p = shortestPath((a)-[*]-(b)) RETURN p");
  const ast::PatternPart& part = matched(document).parts.at(0);
  EXPECT_EQ(part.binding, (ast::Variable{"p", {6, 7}}));
  const auto& path = as<PatternElement::ShortestPath>(part.element);
  EXPECT_FALSE(path.all);
  EXPECT_EQ(path.span, (Span{10, 35}));
}

}  // namespace
}  // namespace zelk::parser::testing
