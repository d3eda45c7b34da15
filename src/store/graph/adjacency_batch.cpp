#include "store/graph/adjacency_batch.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "store/block_pool.hpp"

namespace zelk::store {

namespace {

// The list words load this many records ahead, the buffers they point to
// half as many, so that the cache misses at scattered nodes overlap.
constexpr std::size_t kAhead = 16;

std::uint64_t owner_of(const AdjacencyBatch& b, const RelationshipEnds& r) noexcept {
  return b.outgoing ? r.src : r.dst;
}

// Appends the entries of records row(0), row(1), ... row(n - 1), in that
// order (ascending record positions), with blocks from a cache of its own.
template <class Row>
void append_rows(const AdjacencyBatch& b, std::size_t n, Row row) {
  block_pool::LocalCache cache;
  ChunkedVec<AdjList>& lists = *b.lists;
  for (std::size_t k = 0; k < n; ++k) {
    if (k + kAhead < n) __builtin_prefetch(b.ends[row(k + kAhead)].at[b.ends_at]);
    if (k + kAhead / 2 < n) {
      if (const AdjList* list = lists.get(owner_of(b, b.ends[row(k + kAhead / 2)]))) list->prefetch();
    }
    const std::size_t i = row(k);
    const RelationshipEnds& ends = b.ends[i];
    if (b.outgoing) {
      lists.get_mut(ends.src).push(ends.dst, b.first_id + i, b.type_id);
    } else {
      lists.get_mut(ends.dst).push(ends.src, b.first_id + i, b.type_id);
    }
  }
}

}  // namespace

std::size_t adjacency_append_parts(std::size_t records, std::uint64_t lists, std::size_t concurrency) noexcept {
  // Positions are kept as 32-bit words.
  if (records > std::numeric_limits<std::uint32_t>::max() || lists < kMinAdjacencyPartLists) return 1;
  // The calling thread keeps the records, the type's list, the statistics
  // and the indexes; the other threads share the two sides.
  const std::size_t per_side = concurrency > 2 ? (concurrency - 1) / 2 : 1;
  const std::size_t by_size = records / kMinAdjacencyPartRecords;
  return std::max<std::size_t>(1, std::min({kMaxAdjacencyParts, per_side, by_size}));
}

void append_adjacency_batch(const AdjacencyBatch& b, std::size_t parts, std::span<std::uint32_t> scratch,
                            tbb::task_group& group, const util::sanitizer::PoolHandOff& hand_off) {
  const std::size_t n = b.ends.size();
  if (parts <= 1 || n == 0) {
    append_rows(b, n, [](std::size_t k) { return k; });
    return;
  }
  parts = std::min(parts, kMaxAdjacencyParts);
  // Each record's part, counted; then the positions of each part's records
  // in record order, the parts one after another.
  std::span<std::uint32_t> part_of = scratch.subspan(n, n);
  std::span<std::uint32_t> rows = scratch.first(n);
  std::array<std::size_t, kMaxAdjacencyParts + 1> start{};
  ChunkedVec<AdjList>& lists = *b.lists;
  // The top array and every group the batch touches are made unique here,
  // before any task runs, by a write to the first node met in each group
  // (a list the batch writes anyway). The tasks then only read them, and
  // each makes unique only chunks of its own: after a copy of the graph,
  // the parts copy the chunks they write (every list in them) side by side.
  constexpr unsigned kGroupBits = ChunkedVec<AdjList>::kGroupBits;
  std::vector<bool> group_ready(static_cast<std::size_t>((lists.len() >> kGroupBits) + 1));
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t node = owner_of(b, b.ends[i]);
    const auto part = static_cast<std::uint32_t>(adjacency_part_of(node, parts));
    part_of[i] = part;
    ++start[part + 1];
    const auto group = static_cast<std::size_t>(node >> kGroupBits);
    if (!group_ready[group]) {
      group_ready[group] = true;
      (void)lists.get_mut(node);
    }
  }
  for (std::size_t p = 0; p < parts; ++p) start[p + 1] += start[p];
  std::array<std::size_t, kMaxAdjacencyParts> next{};
  std::copy_n(start.begin(), kMaxAdjacencyParts, next.begin());
  for (std::size_t i = 0; i < n; ++i) rows[next[part_of[i]]++] = static_cast<std::uint32_t>(i);
  auto run_part = [b, rows, start](std::size_t p) {
    const std::span<const std::uint32_t> mine = rows.subspan(start[p], start[p + 1] - start[p]);
    append_rows(b, mine.size(), [mine](std::size_t k) { return static_cast<std::size_t>(mine[k]); });
  };
  for (std::size_t p = 1; p < parts; ++p) {
    group.run(hand_off.task([run_part, p] { run_part(p); }));
  }
  run_part(0);
}

}  // namespace zelk::store
