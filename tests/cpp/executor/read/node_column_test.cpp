// A node column answers a node's value only for the very record it read,
// and then exactly what reading the record gives; every write, on any road,
// sends the reader back to the record.
#include "executor/read/scan/node_column.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "executor/test_util.hpp"
#include "store/stored_fields.hpp"

namespace zelk::executor::test {
namespace {

using store::PropertyValue;
using store::ValueRef;

constexpr std::uint64_t kNodes = 24000;

// Node i: v is an Int for most, else a Float, a String, a list or absent;
// t a text of 40 values (absent on every 7th node).
PropertyValue v_of(std::uint64_t i) {
  switch (i % 11) {
    case 3: return PropertyValue(static_cast<double>(i) + 0.5);
    case 5: return PropertyValue("v" + std::to_string(i % 97));
    case 7: return PropertyValue(PropertyValue::List{PropertyValue(std::int64_t{1})});
    default: return PropertyValue(static_cast<std::int64_t>(i % 1000) - 500);
  }
}

store::InMemoryGraph make_graph() {
  store::InMemoryGraph g;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    store::PropertyMap p;
    if (i % 13 != 0) p.insert(store::intern("v"), v_of(i));
    if (i % 7 != 0) p.insert(store::intern("t"), PropertyValue("town" + std::to_string(i % 40)));
    EXPECT_TRUE(g.try_create_node({i % 2 == 0 ? "A" : "B"}, std::move(p)));
  }
  return g;
}

std::uint32_t key_id(const store::InMemoryGraph& g, std::string_view name) {
  return *g.property_key_names().id_of(name);
}

bool same(const ValueRef& a, const ValueRef& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == ValueRef::Kind::Int) return a.as_int() == b.as_int();
  if (a.kind() == ValueRef::Kind::String) return a.as_string() == b.as_string();
  return a.kind() == ValueRef::Kind::Null;
}

// Every answer of the column over `g` equals the record's value; answers
// how many nodes it answered.
std::uint64_t check_against_records(const NodeColumn& column, const store::InMemoryGraph& g) {
  std::uint64_t answered = 0;
  for (std::uint64_t id = 0; id < g.node_slot_count() + 3; ++id) {
    const store::Blob* blob = g.node_blob(id);
    if (blob == nullptr) continue;
    ValueRef from_column;
    if (!column.get(id, *blob, from_column)) continue;
    ++answered;
    ValueRef from_record;
    store::read_node_field(blob->bytes(), column.key(), &from_record);
    EXPECT_TRUE(same(from_column, from_record)) << "node " << id;
  }
  return answered;
}

// The road without a per-node check: for every node of a chunk of slots
// the column read, value() answers exactly as the record (and answers
// nothing only where the record has no value of the column's kind, or the
// column left the value out). Answers how many nodes lay in such chunks.
struct ChunkCheck {
  std::uint64_t fresh = 0;       // nodes of chunks the column read
  std::uint64_t answered = 0;    // of those, answered by value()
  std::uint64_t left_out = 0;    // of those, a value of the kind left out
};
ChunkCheck check_chunks_against_records(const NodeColumn& column, const store::InMemoryGraph& g) {
  ChunkCheck out;
  const ValueRef::Kind kind =
      column.kind() == NodeColumn::Kind::Int ? ValueRef::Kind::Int : ValueRef::Kind::String;
  for (std::uint64_t id = 0; id < g.node_slot_count(); ++id) {
    const store::InMemoryGraph::NodeSlotRun run = g.node_slot_run(id);
    if (!column.holds_chunk(id, run.slots.data())) continue;
    ++out.fresh;
    const store::Blob* blob = g.node_blob(id);
    ValueRef from_record;
    if (blob != nullptr) store::read_node_field(blob->bytes(), column.key(), &from_record);
    ValueRef from_column;
    if (column.value(id, from_column)) {
      ++out.answered;
      EXPECT_NE(blob, nullptr) << "node " << id;
      EXPECT_TRUE(same(from_column, from_record)) << "node " << id;
    } else if (from_record.kind() == kind) {
      ++out.left_out;
    }
  }
  return out;
}

TEST(NodeColumn, HoldsEveryValueOfItsKindAndNothingElse) {
  const store::InMemoryGraph g = make_graph();
  const NodeColumn ints(g, key_id(g, "v"), NodeColumn::Kind::Int);
  const NodeColumn texts(g, key_id(g, "t"), NodeColumn::Kind::String);
  const NodeColumn int_texts(g, key_id(g, "v"), NodeColumn::Kind::String);
  std::uint64_t int_nodes = 0;
  std::uint64_t text_nodes = 0;
  std::uint64_t v_texts = 0;
  for (std::uint64_t i = 0; i < kNodes; ++i) {
    if (i % 13 != 0 && v_of(i).kind() == PropertyValue::Kind::Int) ++int_nodes;
    if (i % 13 != 0 && v_of(i).kind() == PropertyValue::Kind::String) ++v_texts;
    if (i % 7 != 0) ++text_nodes;
  }
  EXPECT_EQ(check_against_records(ints, g), int_nodes);
  EXPECT_EQ(check_against_records(texts, g), text_nodes);
  EXPECT_EQ(check_against_records(int_texts, g), v_texts);
  // Unchanged, every chunk is the one read, and answers the same.
  for (const auto& [column, expected] :
       {std::pair{&ints, int_nodes}, std::pair{&texts, text_nodes}, std::pair{&int_texts, v_texts}}) {
    const ChunkCheck c = check_chunks_against_records(*column, g);
    EXPECT_EQ(c.fresh, kNodes);
    EXPECT_EQ(c.answered, expected);
    EXPECT_EQ(c.left_out, 0u);
  }
  EXPECT_FALSE(ints.wide());
}

TEST(NodeColumn, IntsBeyondThirtyTwoBitsAndTheMarkers) {
  constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<std::int64_t> odd;  // values placed among small ones
    bool wide;
    std::uint64_t left_out;  // nodes whose Int the column cannot hold
  };
  const Case cases[] = {
      {"small", {-7, 0, 7}, false, 0},
      {"edges of 32 bits", {kMin32 + 1, kMax32, -1}, false, 0},
      {"the 32-bit marker", {kMin32}, true, 0},
      {"past 32 bits", {kMax32 + 1, std::int64_t{1} << 40, -(std::int64_t{1} << 40)}, true, 0},
      {"the 64-bit extremes", {kMax64, kMin64}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store::InMemoryGraph g;
    const std::uint64_t n = 3 * 512 + 17;
    std::uint64_t ints = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
      store::PropertyMap p;
      // The odd values late in a later chunk: the column has started narrow.
      const std::uint64_t odd_at = 900;
      if (i >= odd_at && i < odd_at + c.odd.size()) {
        p.insert(store::intern("v"), PropertyValue(c.odd[i - odd_at]));
        ++ints;
      } else if (i % 5 != 0) {
        p.insert(store::intern("v"), PropertyValue(static_cast<std::int64_t>(i) - 700));
        ++ints;
      }
      ASSERT_TRUE(g.try_create_node({"A"}, std::move(p)));
    }
    const NodeColumn column(g, key_id(g, "v"), NodeColumn::Kind::Int);
    EXPECT_EQ(column.wide(), c.wide);
    EXPECT_EQ(check_against_records(column, g), ints - c.left_out);
    const ChunkCheck chunks = check_chunks_against_records(column, g);
    EXPECT_EQ(chunks.fresh, n);
    EXPECT_EQ(chunks.answered, ints - c.left_out);
    EXPECT_EQ(chunks.left_out, c.left_out);
  }
}

TEST(NodeColumn, AWrittenNodeIsReadFromItsRecordOnEveryRoad) {
  store::InMemoryGraph g = make_graph();
  const std::uint32_t v = key_id(g, "v");
  const NodeColumn column(g, v, NodeColumn::Kind::Int);
  // A statement's copy, and the graph itself changed in place (as a bulk
  // creation does), each written in every way a record can change.
  store::InMemoryGraph copy = g.clone();
  for (store::InMemoryGraph* target : {&copy, &g}) {
    for (std::uint64_t id = 1; id < kNodes; id += 97) {
      ASSERT_TRUE(target->set_node_property(id, "v", PropertyValue(std::int64_t{100000})));
    }
    for (std::uint64_t id = 2; id < kNodes; id += 89) {
      // The value it already has: a new record all the same.
      if (target->node_blob(id) == nullptr) continue;
      ASSERT_TRUE(target->set_node_property(id, "v", v_of(id)));
    }
    for (std::uint64_t id = 4; id < kNodes; id += 83) target->remove_node_property(id, "v");
    for (std::uint64_t id = 6; id < kNodes; id += 79) target->add_node_label(id, "C");
    for (std::uint64_t id = 8; id < kNodes; id += 73) ASSERT_TRUE(target->delete_node(id));
    for (std::uint64_t i = 0; i < 100; ++i) {
      ASSERT_TRUE(target->try_create_node({"A"}, props({{"v", std::int64_t{7}}})));
    }
    const std::uint64_t answered = check_against_records(column, *target);
    EXPECT_GT(answered, kNodes / 2);
    // Chunks of slots that no write touched are still the ones read, and
    // answer without a per-node check; no written node lies in one.
    const ChunkCheck chunks = check_chunks_against_records(column, *target);
    EXPECT_EQ(chunks.left_out, 0u);
    for (std::uint64_t id = 1; id < kNodes; id += 97) {
      EXPECT_FALSE(column.holds_chunk(id, target->node_slot_run(id).slots.data())) << id;
    }
    // The written nodes are not answered from the column, the others are.
    for (std::uint64_t id = 1; id < kNodes; id += 97) {
      const store::Blob* blob = target->node_blob(id);
      ValueRef out;
      if (blob != nullptr) {
        EXPECT_FALSE(column.get(id, *blob, out)) << id;
      }
    }
    for (std::uint64_t id = kNodes; id < target->node_slot_count(); ++id) {
      const store::Blob* blob = target->node_blob(id);
      ValueRef out;
      if (blob != nullptr) {
        EXPECT_FALSE(column.get(id, *blob, out)) << id;
      }
    }
  }
  // The column keeps the records it read alive: the first graph's copy,
  // dropped, cannot hand their memory to new records.
  { store::InMemoryGraph gone = std::move(copy); }
  store::InMemoryGraph fresh = make_graph();
  EXPECT_EQ(check_against_records(column, fresh), 0u);
}

TEST(NodeColumn, OnlyChunksNoWriteTouchedAnswerWithoutAPerNodeCheck) {
  constexpr std::uint64_t kChunk = std::uint64_t{1} << NodeColumn::kChunkBits;
  // Each kind of write to one node of chunk 3 and of chunk 10, on a copy
  // and in place; then a new node, which goes into the last chunk.
  using Write = void (*)(store::InMemoryGraph&, std::uint64_t);
  const std::pair<const char*, Write> writes[] = {
      {"set", [](store::InMemoryGraph& g, std::uint64_t id) {
         ASSERT_TRUE(g.set_node_property(id, "v", PropertyValue(std::int64_t{123456})));
       }},
      {"same value", [](store::InMemoryGraph& g, std::uint64_t id) {
         ASSERT_TRUE(g.set_node_property(id, "v", v_of(id)));
       }},
      {"remove", [](store::InMemoryGraph& g, std::uint64_t id) { g.remove_node_property(id, "v"); }},
      {"label", [](store::InMemoryGraph& g, std::uint64_t id) { g.add_node_label(id, "C"); }},
      {"delete", [](store::InMemoryGraph& g, std::uint64_t id) { ASSERT_TRUE(g.delete_node(id)); }},
  };
  for (const auto& [name, write] : writes) {
    for (const bool in_place : {false, true}) {
      SCOPED_TRACE(std::string(name) + (in_place ? " in place" : " on a copy"));
      store::InMemoryGraph g = make_graph();
      const NodeColumn column(g, key_id(g, "v"), NodeColumn::Kind::Int);
      store::InMemoryGraph copy = g.clone();
      store::InMemoryGraph& target = in_place ? g : copy;
      write(target, 3 * kChunk + 1);  // 3 * 512 + 1: an Int node
      write(target, 10 * kChunk + 12);
      ChunkCheck c = check_chunks_against_records(column, target);
      EXPECT_EQ(c.fresh, kNodes - 2 * kChunk);
      EXPECT_EQ(c.left_out, 0u);
      ASSERT_TRUE(target.try_create_node({"A"}, props({{"v", std::int64_t{5}}})));
      c = check_chunks_against_records(column, target);
      EXPECT_EQ(c.fresh, kNodes - 2 * kChunk - kNodes % kChunk);
      EXPECT_EQ(c.left_out, 0u);
      // The graph not written (the original, for a copy) still reads all.
      if (!in_place) {
        EXPECT_EQ(check_chunks_against_records(column, g).fresh, kNodes);
      }
    }
  }
}

TEST(NodeColumn, TextsPastTheLimitAreLeftToTheRecords) {
  store::InMemoryGraph g;
  const std::uint64_t n = NodeColumn::kMaxTexts + 500;
  for (std::uint64_t i = 0; i < n; ++i) {
    ASSERT_TRUE(g.try_create_node({"A"}, props({{"t", "text" + std::to_string(i)}})));
  }
  const NodeColumn column(g, key_id(g, "t"), NodeColumn::Kind::String);
  EXPECT_EQ(check_against_records(column, g), NodeColumn::kMaxTexts);
  EXPECT_EQ(check_chunks_against_records(column, g).left_out, n - NodeColumn::kMaxTexts);
}

TEST(NodeColumn, TextsUpToTheLongestHeldAndTheEmptyText) {
  store::InMemoryGraph g;
  const std::size_t lengths[] = {0, 1, 7, 255, 256, 510, 511, 512, 513, 4000};
  const std::uint64_t n = 3000;
  std::uint64_t held = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::size_t length = lengths[i % std::size(lengths)];
    // Distinct texts of each length, some repeated.
    std::string text(length, static_cast<char>('a' + i % 5));
    if (length >= 3) text.replace(0, 3, std::to_string(100 + i % 200));
    if (length <= NodeColumn::kMaxTextLength) ++held;
    ASSERT_TRUE(g.try_create_node({"A"}, props({{"t", text}})));
  }
  const NodeColumn column(g, key_id(g, "t"), NodeColumn::Kind::String);
  EXPECT_EQ(check_against_records(column, g), held);
  const ChunkCheck chunks = check_chunks_against_records(column, g);
  EXPECT_EQ(chunks.answered, held);
  EXPECT_EQ(chunks.left_out, n - held);
}

TEST(NodeColumnCache, SharesAColumnUntilTooManyNodesChanged) {
  detail::clear_node_columns();
  store::InMemoryGraph g = make_graph();
  const std::uint32_t v = key_id(g, "v");
  const std::uint64_t built = detail::node_columns_built();
  auto first = node_column_for(g, v);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->kind(), NodeColumn::Kind::Int);
  EXPECT_EQ(detail::node_columns_built(), built + 1);
  EXPECT_EQ(node_column_for(g, v), first);
  // A copy with a few changes still uses it.
  store::InMemoryGraph copy = g.clone();
  for (std::uint64_t id = 1; id < kNodes; id += 47) {
    ASSERT_TRUE(copy.set_node_property(id, "v", PropertyValue(std::int64_t{1})));
  }
  EXPECT_EQ(node_column_for(copy, v), first);
  // Most nodes changed: a new column, which answers as the records.
  for (std::uint64_t id = 0; id < kNodes; ++id) {
    ASSERT_TRUE(copy.set_node_property(id, "v", PropertyValue(static_cast<std::int64_t>(id))));
  }
  auto second = node_column_for(copy, v);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_EQ(check_against_records(*second, copy), kNodes);
  EXPECT_EQ(check_against_records(*first, copy), 0u);
  // Texts, and keys with no value of one kind on most nodes.
  auto texts = node_column_for(g, key_id(g, "t"));
  ASSERT_NE(texts, nullptr);
  EXPECT_EQ(texts->kind(), NodeColumn::Kind::String);
  ASSERT_TRUE(g.try_create_node({"A"}, props({{"rare", std::int64_t{1}}})));
  EXPECT_EQ(node_column_for(g, key_id(g, "rare")), nullptr);
  // Off, and for small graphs: none.
  detail::set_node_columns_enabled(false);
  EXPECT_EQ(node_column_for(g, v), nullptr);
  detail::set_node_columns_enabled(true);
  store::InMemoryGraph small;
  ASSERT_TRUE(small.try_create_node({"A"}, props({{"v", std::int64_t{1}}})));
  EXPECT_EQ(node_column_for(small, key_id(small, "v")), nullptr);
  // The cache keeps at most kMaxNodeColumns. (A graph's first scan may
  // wait while the last column of the key, another graph's, went unused.)
  for (std::size_t k = 0; k < kMaxNodeColumns + 2; ++k) {
    store::InMemoryGraph other = make_graph();
    std::shared_ptr<const NodeColumn> column;
    for (int scan = 0; column == nullptr && scan < 2 * static_cast<int>(kMaxNodeColumnWait); ++scan) {
      column = node_column_for(other, key_id(other, "v"));
    }
    EXPECT_NE(column, nullptr);
  }
  EXPECT_LE(detail::cached_node_columns(), kMaxNodeColumns);
  detail::clear_node_columns();
  EXPECT_EQ(detail::cached_node_columns(), 0u);
}

TEST(NodeColumnCache, BuildsWastedByWritesWaitLongerEachTime) {
  detail::clear_node_columns();
  store::InMemoryGraph g = make_graph();
  const std::uint32_t v = key_id(g, "v");
  std::int64_t round = 0;
  // Every node written between two scans: no column is ever used twice.
  auto rewrite_all = [&] {
    ++round;
    for (std::uint64_t id = 0; id < kNodes; ++id) {
      ASSERT_TRUE(g.set_node_property(id, "v", PropertyValue(round * 1000 + static_cast<std::int64_t>(id))));
    }
  };
  const std::uint64_t start = detail::node_columns_built();
  ASSERT_NE(node_column_for(g, v), nullptr);
  // Scans answered with a column (built) or without (waiting), in order.
  std::string seen;
  for (int scan = 0; scan < 12; ++scan) {
    rewrite_all();
    auto column = node_column_for(g, v);
    seen += column != nullptr ? 'b' : '.';
    if (column != nullptr) {
      EXPECT_EQ(check_against_records(*column, g), kNodes);
    }
  }
  // Waits of 1, 3, 7 scans after each column left unused.
  EXPECT_EQ(seen, ".b...b......");
  EXPECT_EQ(detail::node_columns_built(), start + 3);
  // A column used again ends the waiting: after the next change of most
  // nodes a scan builds at once.
  std::shared_ptr<const NodeColumn> fresh;
  for (int scan = 0; fresh == nullptr && scan < 8; ++scan) fresh = node_column_for(g, v);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(node_column_for(g, v), fresh);  // used again
  rewrite_all();
  auto next = node_column_for(g, v);
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, fresh);
  EXPECT_EQ(check_against_records(*next, g), kNodes);
  // Dropping every column (a database going) releases them all.
  drop_node_columns();
  EXPECT_EQ(detail::cached_node_columns(), 0u);
  detail::clear_node_columns();
}

}  // namespace
}  // namespace zelk::executor::test
