// Node scans, OPTIONAL MATCHes and CALL bodies work in the row they are
// given: a scan binds its last node in the row itself, an OPTIONAL MATCH
// pattern that only adds bindings and a CALL body (on the push road, in a
// plan long enough to chain many; through the cursors, always) start from
// the outer row itself and their last row goes on in it, so a chain of
// them copies no row.
// Each case runs on the push pipeline and through the cursors, which must
// agree row for row: several candidates and body rows (the earlier ones go
// on in copies), none, bodies that read their rows whole (sorting, limits,
// grouping) and bodies that bind variables of their own below their first
// projection, which must be gone from the outer row afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "executor/pull/pull_support.hpp"

namespace zelk::executor::test {
namespace {

struct LentRowsFixture : PullFixture {
  LentRowsFixture() {
    const auto a1 = node({"A"}, {{"i", store::PropertyValue(std::int64_t{1})}});
    const auto a2 = node({"A"}, {{"i", store::PropertyValue(std::int64_t{2})}});
    const auto a3 = node({"A"}, {{"i", store::PropertyValue(std::int64_t{3})}});
    node({"B"}, {{"i", store::PropertyValue(std::int64_t{9})}});
    rel(a1, a2, "R");
    rel(a1, a3, "R");
  }
};

struct Case {
  const char* text;
  std::vector<std::string> rows;
};

const Case kCases[] = {
    {"MATCH (a:A), (b:A) WHERE a.i <= b.i RETURN a.i, b.i",
     {"1 | 1", "1 | 2", "1 | 3", "2 | 2", "2 | 3", "3 | 3"}},
    {"MATCH (a:A), (b:B), (c:A) WHERE a.i = 1 RETURN a.i, b.i, c.i", {"1 | 9 | 1", "1 | 9 | 2", "1 | 9 | 3"}},
    {"MATCH (a:A), (m:Missing) RETURN a.i", {}},
    {"MATCH (a:A) OPTIONAL MATCH (b:B) RETURN a.i, b.i", {"1 | 9", "2 | 9", "3 | 9"}},
    {"UNWIND [1, 2] AS v CALL { WITH v RETURN v + 1 AS w } RETURN v, w", {"1 | 2", "2 | 3"}},
    {"UNWIND [1, 2] AS v CALL { WITH v UNWIND [v, v * 10] AS x RETURN x } RETURN v, x",
     {"1 | 1", "1 | 10", "2 | 2", "2 | 20"}},
    {"UNWIND [1, 2] AS v CALL { WITH v MATCH (n:Missing) RETURN n } RETURN v", {}},
    {"UNWIND [1, 2] AS v CALL { WITH v RETURN count(*) AS c } RETURN v, c", {"1 | 1", "2 | 1"}},
    {"UNWIND [1, 2] AS v CALL { WITH v UNWIND [3, 1, 2] AS x RETURN x ORDER BY x LIMIT 2 } RETURN v, x",
     {"1 | 1", "1 | 2", "2 | 1", "2 | 2"}},
    // A body that binds variables of its own before its projection: the
    // outer row keeps only what it had and the body's columns.
    {"MATCH (a:A) CALL { WITH a MATCH (a)-[r:R]->(b) RETURN b.i AS bi } RETURN a.i, bi", {"1 | 2", "1 | 3"}},
    {"MATCH (a:A) CALL { WITH a MATCH (a)-[r:R]->(b) RETURN b.i AS bi } RETURN a.i, bi, b",
     {"error"}},
    {"MATCH (a:A) WHERE a.i = 1 CALL { WITH a MATCH (a)-->(b) RETURN b } CALL { WITH b RETURN b.i AS bi } "
     "RETURN a.i, bi",
     {"1 | 2", "1 | 3"}},
    {"UNWIND [1, 2] AS v CALL { WITH v CALL { WITH v RETURN v * 2 AS d } RETURN d + 1 AS e } RETURN v, e",
     {"1 | 3", "2 | 5"}},
    {"MATCH (a:A) CALL { WITH a OPTIONAL MATCH (a)-->(b) RETURN b.i AS bi } RETURN a.i, bi",
     {"1 | 2", "1 | 3", "2 | null", "3 | null"}},
    // A limit over the body's projection leaves its expansion mid-way.
    {"MATCH (a:A) CALL { WITH a MATCH (a)-[r:R]->(b) RETURN b.i AS bi LIMIT 1 } RETURN a.i, bi", {"1 | 2"}},
    {"MATCH (a:A) CALL { WITH a MATCH (a)-->(b) WHERE b.i > 2 RETURN b.i AS bi } RETURN a.i, bi",
     {"1 | 3"}},
    {"MATCH (a:A) CALL { WITH a MATCH (a)-->(b) RETURN b.i AS bi } RETURN a.i, bi ORDER BY bi DESC",
     {"1 | 3", "1 | 2"}},
    // OPTIONAL MATCH patterns that only add bindings: several matches (the
    // earlier ones go on in copies), none, hops, uniqueness within the
    // pattern, a scan of a part of its own, a bound target.
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) RETURN a.i, b.i", {"1 | 2", "1 | 3", "2 | null", "3 | null"}},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) WHERE b.i > 2 RETURN a.i, b.i",
     {"1 | 3", "2 | null", "3 | null"}},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b)-[:R]->(c) RETURN a.i, c.i", {"1 | null", "2 | null", "3 | null"}},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[r1:R]->(b)<-[r2:R]-(c) RETURN a.i, b.i, c.i",
     {"1 | null | null", "2 | null | null", "3 | null | null"}},
    {"MATCH (a:A) OPTIONAL MATCH (b)<-[:R]-(a)-[:R]->(c) RETURN a.i, b.i, c.i",
     {"1 | 2 | 3", "1 | 3 | 2", "2 | null | null", "3 | null | null"}},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b), (c:B) RETURN a.i, b.i, c.i",
     {"1 | 2 | 9", "1 | 3 | 9", "2 | null | null", "3 | null | null"}},
    {"MATCH (a:A), (b:A) OPTIONAL MATCH (a)-[r:R]->(b) RETURN a.i, b.i, r IS NULL",
     {"1 | 1 | true", "1 | 2 | false", "1 | 3 | false", "2 | 1 | true", "2 | 2 | true", "2 | 3 | true",
      "3 | 1 | true", "3 | 2 | true", "3 | 3 | true"}},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->(b) OPTIONAL MATCH (b)-[:R]->(c) OPTIONAL MATCH (a)-[:R {w: 1}]->(d) "
     "RETURN a.i, b.i, c.i, d.i",
     {"1 | 2 | null | null", "1 | 3 | null | null", "2 | null | null | null", "3 | null | null | null"}},
    // Whatever the pattern bound stays out of rows that keep every slot.
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->()-[:R]->() RETURN *", {"(#0:A {i: 1})", "(#1:A {i: 2})", "(#2:A {i: 3})"}},
    {"MATCH (a:A) OPTIONAL MATCH (a)-[:R]->() WITH * RETURN a.i", {"1", "1", "2", "3"}},
};

TEST(LentRows, PushAndPullAgreeRowForRow) {
  LentRowsFixture f;
  for (const Case& c : kCases) {
    if (c.rows == std::vector<std::string>{"error"}) {
      // The body's own variable is unknown outside it.
      EXPECT_THROW(f.compile(c.text), std::runtime_error) << c.text;
      continue;
    }
    std::vector<std::string> want = c.rows;
    std::sort(want.begin(), want.end());
    std::vector<std::string> texts{c.text};
    // A CALL in a plan of 64 operators or more runs its body in the outer
    // row itself: the same case behind 64 WITHs that change nothing.
    const std::string unwind = "UNWIND [1, 2] AS v ";
    if (std::string(c.text).starts_with(unwind)) {
      std::string padded = unwind;
      for (int i = 0; i < 64; ++i) padded += "WITH v ";
      texts.push_back(padded + std::string(c.text).substr(unwind.size()));
    }
    for (const std::string& text : texts) {
      std::vector<std::string> got = f.both(text);
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << text;
    }
  }
}

}  // namespace
}  // namespace zelk::executor::test
