// Node columns: one property key's values laid out by node id, kept for
// scans that read that key of many nodes.
//
// A scan reading `p.age` of a million nodes otherwise finds each node's
// record (a block somewhere on the heap) and walks its property list to
// the key: one or two cache lines and a decode per node. A column holds,
// for every node whose record has an Int (or, in a text column, a String)
// under the key, the value by node id: 4 bytes per node (an Int that fits
// in 32 bits, or the place of a text kept once in a packed text block),
// or 8 for a column of wider Ints.
//
// A column is never stale. It keeps a shared reference to every chunk of
// the graph's slot vector it read (512 slots, see store/cow/chunked_vec.hpp).
// A chunk is never changed while it is shared (a write to it copies it
// first), so the slots of a held chunk, and the immutable records they
// hold, stay exactly as they were read, and the chunk's address cannot be
// handed to another chunk while the column lives. When the graph being
// read holds, for a node id, the very chunk the column read, the node's
// slot is the one the column read: the column's value is what reading the
// record would give, with no per-node check at all (a scan checks each
// chunk once, then reads only the column's 4 bytes per node). In another
// chunk (a node of it was written since: SET, REMOVE, a label change, a
// delete, a new node in its slot) each node is checked on its own: the
// entry answers only when the node's slot in the graph being read holds
// the same record block as the held chunk's slot; otherwise the caller
// reads the record. A node the column never saw or one of another graph
// answers nothing. No write needs to know about columns, whichever road it
// takes (a statement's copy of the graph, a bulk creation in place, a
// transaction's private graph, log replay).
//
// The cache: a few columns for the whole process, the most recently used
// first. A scan asks for (graph, key); the cache checks a sample of nodes
// spread over the graph's slots against its columns of that key and hands
// out one that holds at least half of the sampled values, or builds a new
// one when at least half the sampled slots hold an Int (or a String)
// there: one build at a time, a scan that would wait for a build reads
// records instead. The oldest columns beyond kMaxNodeColumns, or beyond
// kMaxNodeColumnSlots node slots together, are dropped (their references
// go with the last scan holding them). A column that no scan used again
// before the next build of its key was a wasted pass over the graph
// (writes between scans changed most of its nodes): builds of that key
// then wait for 1, 3, 7 … scans, up to kMaxNodeColumnWait, until a column
// of it is used again. Every column goes when a database closes, so records of a closed
// database or of nodes deleted since are held no longer than it lives.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/encoded.hpp"
#include "store/graph/graph.hpp"
#include "store/types/view_value.hpp"

namespace zelk::executor {

// The most columns the process keeps, the most node slots they cover
// together (4 or 8 bytes each, beside the held chunks of slots; the newest
// column is kept whatever its size), and the fewest node slots a graph
// must have for a scan to ask for one.
inline constexpr std::size_t kMaxNodeColumns = 8;
inline constexpr std::uint64_t kMaxNodeColumnSlots = std::uint64_t{1} << 25;
inline constexpr std::uint64_t kNodeColumnMinSlots = 20000;
// The most scans of a key that pass without a column while builds of that
// key keep going to waste.
inline constexpr std::uint32_t kMaxNodeColumnWait = 64;

class NodeColumn {
 public:
  enum class Kind : std::uint8_t { Int, String };
  using Slot = store::InMemoryGraph::Slot;
  using SlotChunk = store::ChunkedVec<Slot>::Chunk;
  static constexpr unsigned kChunkBits = store::ChunkedVec<Slot>::kChunkBits;

  // Reads key `key` of every live node of `graph`. A text column keeps at
  // most kMaxTexts distinct texts of at most kMaxTextLength bytes, in at
  // most kMaxTextBytes; a node with another text is left out. So is an Int equal to the lowest value of
  // the column's width (it marks a node without an entry).
  NodeColumn(const store::InMemoryGraph& graph, std::uint32_t key, Kind kind);
  NodeColumn(const NodeColumn&) = delete;
  NodeColumn& operator=(const NodeColumn&) = delete;

  static constexpr std::size_t kMaxTexts = 1 << 16;
  static constexpr std::size_t kMaxTextBytes = 1 << 22;
  // The longest text a column holds (a text entry is its offset in the
  // text block in 22 bits and its length in the 9 above).
  static constexpr std::size_t kMaxTextLength = 511;

  std::uint32_t key() const noexcept { return key_; }
  Kind kind() const noexcept { return kind_; }
  // Ids below this have entries.
  std::uint64_t size() const noexcept { return size_; }
  // Whether the column keeps its Ints in 8 bytes each (tests).
  bool wide() const noexcept { return wide_ != nullptr; }
  // For an Int column held in 32 bits: the entries by node id, each an Int
  // or kNoNarrow (no entry); null otherwise. Read an entry only for an id
  // below size() whose chunk holds_chunk() accepted.
  const std::uint32_t* narrow_ints() const noexcept {
    return kind_ == Kind::Int ? narrow_.get() : nullptr;
  }
  // No entry: a node without the key's kind of value there, a deleted
  // node, a text beyond the limits, an Int equal to the marker.
  static constexpr std::uint32_t kNoNarrow = 0x80000000u;
  // Whether a scan after the one that built it was handed this column.
  bool reused() const noexcept { return reused_.load(std::memory_order_relaxed); }
  void mark_reused() const noexcept { reused_.store(true, std::memory_order_relaxed); }

  // Whether `slots`, the first slot of the chunk of the graph being read
  // that holds node `id` (store::InMemoryGraph::node_slot_run(id)), is the
  // first slot of the chunk this column read for that id: then every node
  // of the chunk holds the record the column read, and value() answers for
  // each of them as its record would.
  bool holds_chunk(std::uint64_t id, const Slot* slots) const noexcept {
    const std::uint64_t c = id >> kChunkBits;
    return c < chunks_.size() && chunks_[c]->data() == slots;
  }
  // Node `id`'s value as the column read it: into `out` (a String borrows
  // the column's text, valid while the column lives), true; false (out
  // untouched) when the column has no entry for it. Only for an id whose
  // chunk holds_chunk() accepted.
  bool value(std::uint64_t id, store::ValueRef& out) const noexcept {
    if (id >= size_) return false;
    if (wide_ != nullptr) {
      const std::int64_t v = wide_[id];
      if (v == kNoWide) return false;
      out = store::ValueRef::of_int(v);
      return true;
    }
    const std::uint32_t v = narrow_[id];
    if (v == kNoNarrow) return false;
    if (kind_ == Kind::Int) {
      out = store::ValueRef::of_int(static_cast<std::int32_t>(v));
    } else {
      out = store::ValueRef::of_string(
          std::string_view(texts_.data() + (v & kTextOffsetMask), v >> kTextOffsetBits));
    }
    return true;
  }
  // When the column holds node `id` as read from record `blob`: the key's
  // value into `out`, true. Otherwise false, `out` untouched. Checks the
  // node on its own, in whatever chunk.
  bool get(std::uint64_t id, const store::Blob& blob, store::ValueRef& out) const noexcept {
    if (id >= size_) return false;
    const Slot& read = (*chunks_[id >> kChunkBits])[id & ((std::uint64_t{1} << kChunkBits) - 1)];
    if (!read.has_value() || !read->same_block(blob)) return false;
    return value(id, out);
  }

 private:
  static constexpr std::int64_t kNoWide = std::numeric_limits<std::int64_t>::min();

  std::uint32_t key_;
  Kind kind_;
  std::uint64_t size_ = 0;
  mutable std::atomic<bool> reused_{false};
  // The chunks of slots read, one per 512 ids: they hold the records the
  // values were read from.
  std::vector<store::CowPtr<SlotChunk>> chunks_;
  static constexpr unsigned kTextOffsetBits = 22;
  static constexpr std::uint32_t kTextOffsetMask = (std::uint32_t{1} << kTextOffsetBits) - 1;
  static_assert(kMaxTextBytes <= (std::size_t{1} << kTextOffsetBits) &&
                kMaxTextLength < (std::size_t{1} << (31 - kTextOffsetBits)));
  // Per node id: an Int in 32 bits, or a text's length (bits 22-30) and
  // offset in texts_ (bits 0-21), so reading it touches nothing else;
  // kNoNarrow when none (bit 31 of a text entry is never set). Null for a
  // column of wide Ints.
  std::unique_ptr<std::uint32_t[]> narrow_;
  // Per node id, for a column holding an Int beyond 32 bits: the Int, or
  // kNoWide.
  std::unique_ptr<std::int64_t[]> wide_;
  // The distinct texts one after the other: a scan comparing or hashing
  // them reads a few cache-resident bytes, not the records.
  std::string texts_;
};

// A column of `key` (a dictionary id of the graph) holding the values of
// the graph's nodes, from the cache or built now; null when the graph is
// small, when most sampled nodes have neither an Int nor a String there,
// or while another thread builds one.
std::shared_ptr<const NodeColumn> node_column_for(const store::InMemoryGraph& graph,
                                                  std::uint32_t key);

// Drops every cached column, releasing the records they hold: called when a
// database goes. Other databases' scans build theirs again when next asked.
void drop_node_columns();

namespace detail {
// The columns the cache holds (tests), and how many it has built.
std::size_t cached_node_columns() noexcept;
std::uint64_t node_columns_built() noexcept;
// Drops every cached column (tests).
void clear_node_columns();
// Turns the cache off (node_column_for answers null) or on again: tests and
// benchmarks compare the two roads.
void set_node_columns_enabled(bool on) noexcept;
}  // namespace detail

}  // namespace zelk::executor
