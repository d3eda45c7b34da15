// Appending a batch of new relationships to one side's adjacency lists (all
// outgoing lists, or all incoming lists) on several threads.
//
// Every list gets its entries in record order, so it ends byte for byte, and
// with the capacity, that appending the records one by one gives. The work
// is split by node: the lists are cut into parts by the chunk of the list
// store they live in (a hash of the chunk picks the part), each part is one task
// that walks only the records whose node falls in it, in record order, and
// no two tasks ever touch the same chunk. Before the tasks start, the paths
// above the chunks the batch touches (the top array and the groups) are made
// unique, so that the tasks only read them; each task then makes unique, if
// a copy of the graph still shares it, only chunks of its own (copying a
// chunk copies all its lists, which after a copy of a large graph is most
// of a batch's work, so the parts share that too).
//
// At a million nodes and more a side's appends are bound by cache misses at
// scattered nodes (the list word, its buffer, growth copies): several tasks
// keep more of those misses in flight.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <oneapi/tbb/task_group.h>

#include "store/cow/adjacency.hpp"
#include "store/cow/chunked_vec.hpp"
#include "store/types/graph.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

// The most parts a side's appends are split into.
inline constexpr std::size_t kMaxAdjacencyParts = 16;
// The fewest records a part is given: below that, the pass that sorts the
// records into parts and the extra tasks cost more than they save.
inline constexpr std::size_t kMinAdjacencyPartRecords = 8192;

// The fewest lists a side has for its appends to be split: with fewer, the
// lists and most of their buffers stay in the processor's caches, one task
// keeps up with the calling thread, and more tasks only cost (measured at
// 100,000 nodes: no faster, and more resident memory from more threads).
inline constexpr std::uint64_t kMinAdjacencyPartLists = std::uint64_t{1} << 18;

// How many parts to split each side's appends of a batch of `records`
// relationships into, over `lists` lists, where `concurrency` threads may
// run tasks (the calling thread included): 1 keeps the appends of a side in
// one task.
std::size_t adjacency_append_parts(std::size_t records, std::uint64_t lists, std::size_t concurrency) noexcept;

// The part the list of `node` belongs to among `parts`: a function of the
// list's chunk alone, so that a chunk is only ever written by one part.
// Multiplying by a constant near 2^32 over the golden ratio spreads runs of
// neighbouring chunks evenly over the parts, without a division.
inline std::size_t adjacency_part_of(std::uint64_t node, std::size_t parts) noexcept {
  const auto mixed = static_cast<std::uint32_t>(static_cast<std::uint32_t>(node >> ChunkedVec<AdjList>::kChunkBits) *
                                                std::uint32_t{0x9E3779B1u});
  return static_cast<std::size_t>((std::uint64_t{mixed} * parts) >> 32);
}

// A record's two ends, and where their slots and list words lay when the
// batch was checked (only ever prefetched: a list copied meanwhile is
// looked up again; null addresses prefetch nothing). The list tasks read
// these rather than the records, so that they never share a cache line
// with the records the calling thread writes meanwhile.
struct RelationshipEnds {
  std::uint64_t src;
  std::uint64_t dst;
  std::array<const void*, 4> at;  // source slot, target slot, outgoing list, incoming list
};

struct AdjacencyBatch {
  // The lists of one side, and which end of a record owns its entry there
  // (the source for the outgoing lists, the target for the incoming ones);
  // the entry names the other end.
  ChunkedVec<AdjList>* lists;
  bool outgoing;
  // Per record, in record order; the records' ids are first_id on.
  std::span<const RelationshipEnds> ends;
  std::uint64_t first_id;
  std::uint32_t type_id;
  std::size_t ends_at = 0;  // which of the four addresses is this side's list word
};

// Appends every record's entry of one side. With parts > 1, `scratch` holds
// at least 2 * records.size() words and stays alive until `group` is waited
// for: the records are sorted into parts there, parts - 1 of them run as
// tasks of `group` (handed over through `hand_off`, the one the group's
// other tasks go through) and the last on this thread. With parts == 1 the
// appends run on this thread. Each part takes blocks from a block_pool::LocalCache
// of its own. Every record's ends must have list slots.
void append_adjacency_batch(const AdjacencyBatch& batch, std::size_t parts, std::span<std::uint32_t> scratch,
                            tbb::task_group& group, const util::sanitizer::PoolHandOff& hand_off);

}  // namespace zelk::store
