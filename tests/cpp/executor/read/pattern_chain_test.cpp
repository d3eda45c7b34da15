// Pattern expressions (EXISTS { }, COUNT { }, comprehensions) over long
// chains of hops: the matcher keeps one state per hop on an explicit stack,
// so tens of thousands of hops answer on the calling thread and on a thread
// with a small stack. Relationship uniqueness holds past the length at
// which the matcher indexes the relationships it holds, and a relationship
// variable read by a step of the other length raises the error MATCH
// raises. A path variable holds the path of its part, on long chains too.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

std::string hops(int n, const std::string& hop = "-[:R]->()") {
  std::string out;
  out.reserve(hop.size() * n);
  for (int i = 0; i < n; ++i) out += hop;
  return out;
}

// (:C {i: 0})-[:R]->...->(:C {i: n}).
void chain(ReadFixture& f, int n) {
  std::uint64_t prev = f.node({"C"}, {{"i", store::PropertyValue(std::int64_t{0})}});
  for (int i = 1; i <= n; ++i) {
    const std::uint64_t next = f.node({"C"}, {{"i", store::PropertyValue(std::int64_t{i})}});
    f.rel(prev, next, "R");
    prev = next;
  }
}

// A cycle of n :K nodes joined by :R.
void cycle(ReadFixture& f, int n) {
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < n; ++i) ids.push_back(f.node({"K"}, {{"i", store::PropertyValue(std::int64_t{i})}}));
  for (int i = 0; i < n; ++i) f.rel(ids[i], ids[(i + 1) % n], "R");
}

void on_both_stacks(const std::function<void()>& fn) {
  fn();
  bool ran = false;
  analyzer::testing::run_on_small_stack(256 * 1024, [&] {
    fn();
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST(PatternChain, ThirtyThousandHopsAnswerOnEveryStack) {
  constexpr int kHops = 30000;
  ReadFixture f;
  chain(f, kHops);
  const std::string from = "MATCH (a:C) WHERE a.i = 0 RETURN ";
  const std::string path = "(a)" + hops(kHops - 1) + "-[:R]->(z)";
  on_both_stacks([&] {
    EXPECT_EQ(f.lines(from + "COUNT { (a)" + hops(kHops) + " } AS c"), Lines{"1"});
    EXPECT_EQ(f.lines(from + "COUNT { (a)" + hops(kHops + 1) + " } AS c"), Lines{"0"});
    EXPECT_EQ(f.lines(from + "EXISTS { (a)" + hops(kHops) + " } AS e"), Lines{"true"});
    EXPECT_EQ(f.lines(from + "EXISTS { " + path + " WHERE z.i = " + std::to_string(kHops) + " } AS e"),
              Lines{"true"});
    EXPECT_EQ(f.lines(from + "[" + path + " | z.i] AS l"), Lines{"[" + std::to_string(kHops) + "]"});
    // Walked from its cheaper end: the last node is bound, the first not.
    EXPECT_EQ(f.lines("MATCH (z:C) WHERE z.i = " + std::to_string(kHops) + " RETURN EXISTS { ()" +
                      hops(kHops - 1) + "-[:R]->(z) } AS e"),
              Lines{"true"});
    // One variable-length step as deep as the chain.
    EXPECT_EQ(f.lines(from + "[(a)-[:R*" + std::to_string(kHops) + "]->(z) | z.i] AS l"),
              Lines{"[" + std::to_string(kHops) + "]"});
    EXPECT_EQ(f.lines(from + "[(a)-[r:R*" + std::to_string(kHops) + "]->() | size(r)] AS l"),
              Lines{"[" + std::to_string(kHops) + "]"});
  });
}

TEST(PatternChain, NamedHopsBindEveryStep) {
  constexpr int kHops = 3000;
  ReadFixture f;
  chain(f, kHops);
  std::string pattern = "(a)";
  for (int i = 1; i <= kHops; ++i) pattern += "-[r" + std::to_string(i) + ":R]->(x" + std::to_string(i) + ")";
  EXPECT_EQ(f.lines("MATCH (a:C) WHERE a.i = 0 RETURN [" + pattern + " | [x1.i, x1500.i, x3000.i]] AS l"),
            Lines{"[[1, 1500, 3000]]"});
  EXPECT_EQ(f.lines("MATCH (a:C) WHERE a.i = 0 RETURN [" + pattern + " WHERE x3000.i = x2999.i + 1 | 1] AS l"),
            Lines{"[1]"});
}

// A path variable holds the path of its part, short or long, whichever
// end the part is walked from, once the part is matched: a later part
// reads it, the part's own property maps read it empty.
TEST(PatternChain, APathVariableHoldsThePathOfItsPart) {
  constexpr int kHops = 3000;
  ReadFixture f;
  chain(f, kHops);
  const std::string from = "MATCH (a:C) WHERE a.i = 0 RETURN ";
  const std::string n = std::to_string(kHops);
  on_both_stacks([&] {
    EXPECT_EQ(f.lines(from + "EXISTS { p = (a)" + hops(kHops) + " WHERE length(p) = " + n + " } AS e"),
              Lines{"true"});
    EXPECT_EQ(f.lines(from + "COUNT { p = (a)" + hops(12) + " WHERE length(p) = 12 AND nodes(p)[0] = a } AS c"),
              Lines{"1"});
    EXPECT_EQ(f.lines(from + "[p = (a)-[:R*..3000]->(z) WHERE z.i % 1000 = 0 | [length(p), last(nodes(p)).i]] AS l"),
              Lines{"[[1000, 1000], [2000, 2000], [3000, 3000]]"});
    EXPECT_EQ(f.lines(from + "[p = (a)-[:R*2]->()-[:R]->(y) | [length(p), y.i]] AS l"), Lines{"[[3, 3]]"});
    EXPECT_EQ(f.lines(from + "[p = (a) | [length(p), size(nodes(p))]] AS l"), Lines{"[[0, 1]]"});
    // Walked from the bound end, the path still reads in written order.
    EXPECT_EQ(f.lines("MATCH (z:C) WHERE z.i = 3 RETURN [p = ()-->()-->()-->(z) | [n IN nodes(p) | n.i]] AS l"),
              Lines{"[[0, 1, 2, 3]]"});
    EXPECT_EQ(f.lines("MATCH (z:C) WHERE z.i = 3 RETURN EXISTS { p = ()-->()-->()-->(z) } AS e"),
              Lines{"true"});
    // A later part reads the path; the part itself reads it empty.
    EXPECT_EQ(f.lines(from + "EXISTS { p = (a)-[:R*1..3]->(b), (b)-[:R]->({i: length(p) + 1}) } AS e"),
              Lines{"true"});
    EXPECT_EQ(f.lines(from + "EXISTS { p = (a)-[:R*1..3]->(b), (b)-[:R]->({i: length(p) + 2}) } AS e"),
              Lines{"false"});
    EXPECT_EQ(f.lines(from + "COUNT { p = (a)-[:R]->({i: coalesce(length(p), 1)}) } AS c"), Lines{"1"});
  });
}

TEST(PatternChain, RelationshipsStayUniqueOverLongPatterns) {
  // Around a cycle of 20 relationships a walk uses each once: twenty hops
  // come back to the start, twenty-one need one of them again.
  ReadFixture f;
  cycle(f, 20);
  const std::string from = "MATCH (a:K) WHERE a.i = 0 RETURN ";
  EXPECT_EQ(f.lines(from + "COUNT { (a)" + hops(19) + "-[:R]->(a) } AS c"), Lines{"1"});
  EXPECT_EQ(f.lines(from + "COUNT { (a)" + hops(21) + " } AS c"), Lines{"0"});
  EXPECT_EQ(f.lines(from + "EXISTS { (a)" + hops(21) + " } AS e"), Lines{"false"});
  // The same across the steps of a variable-length walk and the single
  // hops around it, and across parts.
  EXPECT_EQ(f.lines(from + "COUNT { (a)" + hops(5) + "-[:R*15]->(a) } AS c"), Lines{"1"});
  EXPECT_EQ(f.lines(from + "COUNT { (a)" + hops(5) + "-[:R*16]->() } AS c"), Lines{"0"});
  EXPECT_EQ(f.lines(from + "[(a)-[:R*]->(b) | b.i] AS l"),
            Lines{"[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0]"});
  EXPECT_EQ(f.lines(from + "EXISTS { (a)" + hops(18) + "-[:R]->(b), (b)-[:R*2]->(c) } AS e"),
            Lines{"false"});
  EXPECT_EQ(f.lines(from + "EXISTS { (a)" + hops(18) + "-[:R]->(b), (b)-[:R]->(c) } AS e"), Lines{"true"});
}

TEST(PatternChain, ARelationshipVariableOfTwoLengthsIsRefusedAsInMatch) {
  ReadFixture f;
  const std::uint64_t a = f.node({"A"});
  const std::uint64_t b = f.node({"B"});
  f.rel(a, b, "R");
  f.rel(b, a, "R");
  // (pattern, the kind the second step finds in r)
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"(a)-[r]->(b)-[r*]->(c)", "relationship"}, {"(a)-[r*]->(b)-[r]->(c)", "list"}};
  for (const auto& [pattern, found] : cases) {
    SCOPED_TRACE(pattern);
    const std::string want = "to contain a relationship during EXPAND, but found " + found;
    EXPECT_NE(f.error("MATCH " + pattern + " RETURN c").find(want), std::string::npos);
    for (const std::string& expr : {"[" + pattern + " | c]", "COUNT { " + pattern + " }",
                                     "EXISTS { " + pattern + " }"}) {
      const std::string error = f.error("MATCH (a:A) RETURN " + expr + " AS v");
      EXPECT_NE(error.find(want), std::string::npos) << expr << ": " << error;
    }
  }
}

}  // namespace
}  // namespace zelk::executor::test
