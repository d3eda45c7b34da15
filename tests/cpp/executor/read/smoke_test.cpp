/*
 * Runs three small queries through ReadFixture on two nodes and one relationship, checking a query
 * without MATCH, a property read, and how whole nodes and relationships are rendered as text.
 */
#include <gtest/gtest.h>

#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

TEST(ReadSmoke, Basics) {
  ReadFixture f;
  auto a = f.node({"A"}, {{"name", "a"}});
  auto b = f.node({"B"}, {{"name", "b"}});
  f.rel(a, b, "T", {{"w", std::int64_t{3}}});
  EXPECT_EQ(f.lines("RETURN 1 AS x"), (std::vector<std::string>{"1"}));
  EXPECT_EQ(f.lines("MATCH (n) RETURN n.name"), (std::vector<std::string>{"'a'", "'b'"}));
  EXPECT_EQ(f.lines("MATCH (n:A)-[r]->(m) RETURN n, r, m"),
            (std::vector<std::string>{"(#0:A {name: 'a'}) | [#0:T #0->#1 {w: 3}] | (#1:B {name: 'b'})"}));
}

}  // namespace
}  // namespace zelk::executor::test
