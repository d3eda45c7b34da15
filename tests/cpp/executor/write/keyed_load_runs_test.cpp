// A relationship load over a large parameter list looks its keys up in runs
// of rows side by side: it must make the same relationships, with the same
// ids and in the same order, as the same rows loaded a few at a time (each
// statement small enough for one lookup per scan).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "executor/write/part_claims.hpp"
#include "executor/write/write_fixture.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kLoad =
    "UNWIND $rows AS r MATCH (a:P {id: r.src}), (b:P {id: r.dst}) CREATE (a)-[:K {since: r.since}]->(b)";

ZelkValue row(ZelkValue src, ZelkValue dst, std::int64_t since) {
  return ZelkValue(ValueMap::from_entries({{"src", std::move(src)}, {"dst", std::move(dst)}, {"since", ZelkValue(since)}}));
}

struct RunsCase {
  const char* what;
  // Extra nodes made before the load (after ids 0..199 with id = their id).
  bool float_key_node = false;   // a node whose key is the float 5.0
  bool string_key_row = false;   // one row, late, whose source key is a string
  bool label_removed = false;    // node 9 loses its label, node 11 is deleted
  // Rows met after the lookups of the first runs of rows have started:
  bool late_string_target = false;  // a row whose target key is a string
  bool late_float_source = false;   // a row whose source key is a float (no index key of it is probed)
  bool late_lacking_target = false; // a row without a target key
  bool list_values = false;         // every 1000th row's property is a list, converted on the general road
  // Every row's keys find one node each (each row makes one relationship),
  // but for one late row whose source key two nodes hold when late_pair.
  bool one_per_key = false;
  bool late_pair = false;
};

void build(WriteFixture& f, const RunsCase& c) {
  f.index(store::StoredIndexKind::Range, "P", "id");
  for (std::int64_t i = 0; i < 200; ++i) f.node({"P"}, {{"id", i}});
  // Keys held by two nodes each: one relationship per pair, in id order.
  f.node({"P"}, {{"id", std::int64_t{7}}});
  f.node({"P"}, {{"id", std::int64_t{42}}});
  f.node({"P"}, {{"id", "s"}});
  if (c.float_key_node) f.node({"P"}, {{"id", 5.0}});
  if (c.label_removed) {
    f.exec("MATCH (n:P {id: 9}) REMOVE n:P");
    f.exec("MATCH (n:P {id: 11}) DETACH DELETE n");
  }
}

std::vector<ZelkValue> rows_for(const RunsCase& c) {
  std::vector<ZelkValue> rows;
  constexpr std::int64_t kRows = 70'000;
  for (std::int64_t i = 0; i < kRows; ++i) {
    std::int64_t src = (i * 37) % 230;  // keys 200..229 match nothing
    std::int64_t dst = (i * 53 + 3) % 210;
    if (i % 11 == 0) dst = src;          // self loops
    if (c.one_per_key) {
      for (std::int64_t* key : {&src, &dst}) {
        if (*key == 7 || *key == 42 || *key >= 200) *key = 8;
      }
      if (c.late_pair && i == 65'000) src = 7;
    } else {
      if (i % 97 == 0) src = 7;            // a key of two nodes
      if (i % 89 == 0) dst = 42;
    }
    if (c.string_key_row && i == 60'000) {
      rows.push_back(row(ZelkValue(std::string("s")), ZelkValue(dst), i));
      continue;
    }
    if (c.late_string_target && i == 40'000) {
      rows.push_back(row(ZelkValue(src), ZelkValue(std::string("s")), i));
      continue;
    }
    if (c.late_float_source && i == 55'000) {
      rows.push_back(row(ZelkValue(5.0), ZelkValue(dst), i));
      continue;
    }
    if (c.late_lacking_target && i == 69'000) {
      rows.push_back(ZelkValue(ValueMap::from_entries({{"src", ZelkValue(src)}, {"since", ZelkValue(i)}})));
      continue;
    }
    if (c.list_values && i % 1000 == 999) {
      rows.push_back(ZelkValue(ValueMap::from_entries(
          {{"src", ZelkValue(src)}, {"dst", ZelkValue(dst)}, {"since", ZelkValue(ZelkValue::List{ZelkValue(i), ZelkValue("x")})}})));
      continue;
    }
    rows.push_back(row(ZelkValue(src), ZelkValue(dst), i));
  }
  return rows;
}

TEST(KeyedLoadRuns, OneLargeStatementMakesWhatSmallStatementsMake) {
  const RunsCase cases[] = {
      {"integer keys"},
      {"a node holds a float key", true},
      {"a row holds a string key", false, true},
      {"a label removed and a node deleted", false, false, true},
      {"all of them", true, true, true},
      {"a late row holds a string target key", false, false, false, true},
      {"a late row holds a float source key", true, false, false, false, true},
      {"a late row lacks its target key", false, false, false, false, false, true},
      {"rows with list values", false, false, false, false, false, false, true},
      {"late rows of every kind", true, true, true, true, true, true, true},
      {"one node per key", false, false, false, false, false, false, false, true},
      {"one node per key but a late row's", false, false, false, false, false, false, false, true, true},
      {"one node per key, a late row lacking its target", false, false, false, false, false, true, false, true},
  };
  for (const RunsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ZelkValue> rows = rows_for(c);
    WriteFixture whole;
    build(whole, c);
    whole.param("rows", ZelkValue(ZelkValue::List(rows.begin(), rows.end())));
    EXPECT_EQ(whole.exec(kLoad), Lines{});
    WriteFixture pieces;
    build(pieces, c);
    constexpr std::size_t kPiece = 1000;
    for (std::size_t lo = 0; lo < rows.size(); lo += kPiece) {
      const std::size_t hi = std::min(rows.size(), lo + kPiece);
      pieces.param("rows", ZelkValue(ZelkValue::List(rows.begin() + lo, rows.begin() + hi)));
      ASSERT_EQ(pieces.exec(kLoad), Lines{});
    }
    const Lines made = whole.rels();
    EXPECT_GT(made.size(), 50'000u);
    EXPECT_EQ(made, pieces.rels());
    // Both adjacency orders, as reads see them.
    for (const char* read : {"MATCH (a:P {id: 7})-[r:K]->(b) RETURN id(r), id(b)",
                             "MATCH (a:P {id: 42})<-[r:K]-(b) RETURN id(r), id(b)"}) {
      EXPECT_EQ(whole.exec(read), pieces.exec(read)) << read;
    }
  }
}

// The parts of one load give the same relationships, ids and lists
// whichever thread reads which part: the calling thread reading every part
// before any helper starts, or the helpers reading the parts before the
// calling thread takes any.
TEST(KeyedLoadRuns, APartReadByTheCallerMakesWhatAHelperMakes) {
  struct OrderGuard {
    ~OrderGuard() { detail::set_part_order(detail::PartOrder::AsTheyCome); }
  } guard;
  const RunsCase cases[] = {
      {"one node per key", false, false, false, false, false, false, false, true},
      {"one node per key but a late row's", false, false, false, false, false, false, false, true, true},
      {"keys of two nodes and of none"},
      {"rows with list values", false, false, false, false, false, false, true},
      {"a late row lacks its target key", false, false, false, false, false, true},
  };
  for (const RunsCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<ZelkValue> rows = rows_for(c);
    std::vector<Lines> made;
    std::vector<Lines> reads;
    for (const auto order : {detail::PartOrder::CallerFirst, detail::PartOrder::HelpersFirst,
                             detail::PartOrder::AsTheyCome}) {
      detail::set_part_order(order);
      WriteFixture f;
      build(f, c);
      f.param("rows", ZelkValue(ZelkValue::List(rows.begin(), rows.end())));
      EXPECT_EQ(f.exec(kLoad), Lines{});
      made.push_back(f.rels());
      reads.push_back(f.exec("MATCH (a:P {id: 8})-[r:K]->(b) RETURN id(r), id(b), r.since"));
    }
    EXPECT_GT(made[0].size(), 50'000u);
    EXPECT_FALSE(reads[0].empty());
    for (std::size_t i = 1; i < made.size(); ++i) {
      EXPECT_EQ(made[i], made[0]) << i;
      EXPECT_EQ(reads[i], reads[0]) << i;
    }
  }
}

}  // namespace
}  // namespace zelk::executor::test
