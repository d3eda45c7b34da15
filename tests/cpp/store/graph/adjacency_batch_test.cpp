// A batch's appends to one side's adjacency lists, split by node into parts
// on several threads: every list must end as appending the records one by
// one leaves it, whatever the number of parts.
#include "store/graph/adjacency_batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph/graph_test_util.hpp"

namespace zelk::store {
namespace {

using testing::same_lines;

constexpr std::uint64_t kGroup = std::uint64_t{1} << ChunkedVec<AdjList>::kGroupBits;
constexpr std::uint64_t kChunk = ChunkedVec<AdjList>::kChunkLen;

// Every list's bytes, where they are kept and its capacity.
std::string lists_bytes(const ChunkedVec<AdjList>& lists) {
  std::string out;
  for (std::uint64_t id = 0; id < lists.len(); ++id) {
    const AdjList& list = *lists.get(id);
    if (list.empty() && !list.on_heap()) continue;
    out += std::to_string(id) + (list.on_heap() ? " heap " : " inline ") + std::to_string(list.capacity()) + ":";
    for (std::uint8_t b : list.bytes()) out += std::to_string(b) + ",";
    out += "\n";
  }
  return out;
}

// Lists of `nodes` nodes, some filled before the batch: one entry (inline)
// at every 5th node, a few (on the heap) at every 11th, many at the last
// node of the first group (or the last node).
ChunkedVec<AdjList> filled_lists(std::uint64_t nodes) {
  ChunkedVec<AdjList> lists;
  lists.grow_default(nodes);
  for (std::uint64_t i = 0; i < nodes; i += 5) lists.get_mut(i).push((i * 31) % nodes, 900'000'000 + i, 1);
  for (std::uint64_t i = 0; i < nodes; i += 11) {
    for (std::uint64_t k = 0; k < 4; ++k) lists.get_mut(i).push((i + 11 * k) % nodes, 800'000'000 + 4 * i + k, 2);
  }
  const std::uint64_t many = std::min(kGroup, nodes) - 1;
  for (std::uint64_t k = 0; k < 300; ++k) lists.get_mut(many).push(k % nodes, 700'000'000 + k, 1);
  return lists;
}

// Random ends, with every tenth record at a hub, a self loop, a repeated
// pair, or a node on either side of a chunk's or a group's edge.
std::vector<RelationshipRecord> batch_records(std::uint64_t nodes, std::size_t count, std::uint64_t first_id) {
  std::vector<RelationshipRecord> out;
  std::uint64_t state = 777;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return (state >> 33) % nodes;
  };
  const std::uint64_t edges[] = {kChunk - 1, kChunk, kGroup - 1, kGroup, 2 * kGroup - 1, 2 * kGroup};
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t src = next();
    std::uint64_t dst = next();
    switch (i % 10) {
      case 0: src = 3; break;                                       // hub, outgoing
      case 1: dst = 3; break;                                       // hub, incoming
      case 2: dst = src; break;                                     // self loop
      case 3: src = 17; dst = 23; break;                            // a pair repeated
      case 4: src = edges[(i / 10) % 6] % nodes; break;             // chunk and group edges
      case 5: dst = edges[(i / 10 + 3) % 6] % nodes; break;
      case 6: src = kGroup - 1 < nodes ? kGroup - 1 : 0; break;     // a list filled before
      default: break;
    }
    out.push_back({first_id + i, src, dst, Name(), PropertyMap{}});
  }
  return out;
}

TEST(AdjacencyBatch, EveryPartCountAppendsWhatOneByOneAppends) {
  struct Case {
    const char* what;
    std::uint64_t nodes;
    std::size_t count;
    bool copy_first;
    bool with_ends;
  };
  const Case cases[] = {
      {"within one chunk", 400, 3000, false, false},
      {"within one group", 9000, 20000, false, true},
      {"across three groups", 2 * kGroup + 5000, 30000, false, true},
      {"across three groups, after a copy", 2 * kGroup + 5000, 30000, true, true},
      {"fewer records than parts", 2 * kGroup + 5000, 5, true, false},
  };
  for (const Case& c : cases) {
    const std::vector<RelationshipRecord> records = batch_records(c.nodes, c.count, 5'000'000);
    for (bool outgoing : {true, false}) {
      // One by one.
      ChunkedVec<AdjList> want = filled_lists(c.nodes);
      for (const RelationshipRecord& r : records) {
        if (outgoing) {
          want.get_mut(r.src).push(r.dst, r.id, 9);
        } else {
          want.get_mut(r.dst).push(r.src, r.id, 9);
        }
      }
      const std::string want_bytes = lists_bytes(want);
      for (std::size_t parts : {1, 2, 3, 5, 16}) {
        SCOPED_TRACE(std::string(c.what) + (outgoing ? ", outgoing, " : ", incoming, ") + std::to_string(parts) +
                     " parts");
        ChunkedVec<AdjList> lists = filled_lists(c.nodes);
        std::unique_ptr<ChunkedVec<AdjList>> copy;
        std::string copy_before;
        if (c.copy_first) {
          copy = std::make_unique<ChunkedVec<AdjList>>(lists);
          copy_before = lists_bytes(*copy);
        }
        std::vector<RelationshipEnds> ends;
        for (const RelationshipRecord& r : records) {
          ends.push_back({r.src, r.dst, {nullptr, nullptr, c.with_ends ? lists.get(r.src) : nullptr,
                                         c.with_ends ? lists.get(r.dst) : nullptr}});
        }
        std::vector<std::uint32_t> scratch(2 * records.size());
        {
          const util::sanitizer::PoolHandOff hand_off;
          tbb::task_group group;
          append_adjacency_batch({&lists, outgoing, ends, records.front().id, 9, outgoing ? 2u : 3u}, parts, scratch,
                                 group, hand_off);
          group.wait();
        }
        EXPECT_TRUE(same_lines(lists_bytes(lists), want_bytes));
        if (copy) {
          EXPECT_TRUE(same_lines(lists_bytes(*copy), copy_before));
        }
      }
    }
  }
}

// A list's part depends on its chunk alone, is below the part count, and
// the parts share runs of neighbouring chunks evenly.
TEST(AdjacencyBatch, PartsFollowChunksAndShareThemEvenly) {
  for (std::size_t parts = 1; parts <= kMaxAdjacencyParts; ++parts) {
    SCOPED_TRACE(parts);
    std::vector<std::size_t> chunks_per_part(parts);
    constexpr std::uint64_t kChunks = 4096;
    for (std::uint64_t chunk = 0; chunk < kChunks; ++chunk) {
      const std::size_t part = adjacency_part_of(chunk * kChunk, parts);
      ASSERT_LT(part, parts);
      ASSERT_EQ(adjacency_part_of(chunk * kChunk + kChunk - 1, parts), part);
      ASSERT_EQ(adjacency_part_of(chunk * kChunk + 200, parts), part);
      ++chunks_per_part[part];
    }
    for (std::size_t n : chunks_per_part) {
      EXPECT_GE(n, kChunks / parts / 2);
      EXPECT_LE(n, kChunks / parts * 3 / 2);
    }
  }
}

TEST(AdjacencyBatch, PartCountFollowsBatchSizeListsAndThreads) {
  struct Case {
    std::size_t records;
    std::uint64_t lists;
    std::size_t concurrency;
    std::size_t parts;
  };
  constexpr std::uint64_t kMillion = 1'000'000;
  constexpr std::uint64_t kFew = kMinAdjacencyPartLists - 1;
  const Case cases[] = {
      {100'000, kMillion, 1, 1},
      {100'000, kMillion, 2, 1},
      {100'000, kMillion, 3, 1},
      {100'000, kMillion, 8, 3},
      {100'000, kMillion, 64, 12},
      {100'000, kMinAdjacencyPartLists, 8, 3},
      {100'000, kFew, 8, 1},
      {100'000, 100'000, 64, 1},
      {2'048, kMillion, 8, 1},
      {16'383, kMillion, 8, 1},
      {16'384, kMillion, 8, 2},
      {1'000'000, kMillion, 8, 3},
      {1'000'000, kMillion, 200, kMaxAdjacencyParts},
      {0, kMillion, 8, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(adjacency_append_parts(c.records, c.lists, c.concurrency), c.parts)
        << c.records << " over " << c.lists << " lists on " << c.concurrency;
  }
}

}  // namespace
}  // namespace zelk::store
