// Node columns: one property key's values laid out by node id, kept for
// scans that read that key of many nodes.
//
// A scan reading `p.age` of a million nodes otherwise finds each node's
// record (a block somewhere on the heap) and walks its property list to
// the key: one or two cache lines and a decode per node. A column holds,
// for every node whose record has an Int (or, in a text column, a String)
// under the key, the value next to the record block it was read from, in
// 16 bytes per node id, read in id order.
//
// A column is never stale. Each entry keeps a reference to the very block
// it was read from (a stored record is immutable and shared by the graph
// versions that hold it), so the block cannot be freed and its address
// cannot be handed to another record while the column lives. An entry
// answers only when the node's slot in the graph being read holds that
// same block: then the record is byte for byte the one the value came
// from, and the value is what reading the record would give. A node
// written since (SET, REMOVE, a label change, a delete and a new node in
// its slot), a node the column never saw, or one of another graph answers
// nothing, and the caller reads the record. No write needs to know about
// columns, whichever road it takes (a statement's copy of the graph, a
// bulk creation in place, a transaction's private graph, log replay).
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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/encoded.hpp"
#include "store/graph/graph.hpp"
#include "store/types/view_value.hpp"

namespace zelk::executor {

// The most columns the process keeps, the most node slots they cover
// together (16 bytes each; the newest column is kept whatever its size),
// and the fewest node slots a graph must have for a scan to ask for one.
inline constexpr std::size_t kMaxNodeColumns = 8;
inline constexpr std::uint64_t kMaxNodeColumnSlots = std::uint64_t{1} << 25;
inline constexpr std::uint64_t kNodeColumnMinSlots = 20000;
// The most scans of a key that pass without a column while builds of that
// key keep going to waste.
inline constexpr std::uint32_t kMaxNodeColumnWait = 64;

class NodeColumn {
 public:
  enum class Kind : std::uint8_t { Int, String };

  // Reads key `key` of every live node of `graph`. A text column keeps at
  // most kMaxTexts distinct texts in at most kMaxTextBytes; a node with
  // another text is left out.
  NodeColumn(const store::InMemoryGraph& graph, std::uint32_t key, Kind kind);
  NodeColumn(const NodeColumn&) = delete;
  NodeColumn& operator=(const NodeColumn&) = delete;

  static constexpr std::size_t kMaxTexts = 1 << 16;
  static constexpr std::size_t kMaxTextBytes = 1 << 22;

  std::uint32_t key() const noexcept { return key_; }
  Kind kind() const noexcept { return kind_; }
  // Ids below this have entries.
  std::uint64_t size() const noexcept { return size_; }
  // Whether a scan after the one that built it was handed this column.
  bool reused() const noexcept { return reused_.load(std::memory_order_relaxed); }
  void mark_reused() const noexcept { reused_.store(true, std::memory_order_relaxed); }

  // When the column holds node `id` as read from record `blob`: the key's
  // value into `out` (a String borrows the column's text, valid while the
  // column lives), true. Otherwise false, `out` untouched.
  bool get(std::uint64_t id, const store::Blob& blob, store::ValueRef& out) const noexcept {
    if (id >= size_) return false;
    const Entry& e = entries_[id];
    if (!e.pin.has_value() || !e.pin->same_block(blob)) return false;
    out = kind_ == Kind::Int
              ? store::ValueRef::of_int(static_cast<std::int64_t>(e.payload))
              : store::ValueRef::of_string(std::string_view(texts_.data() + (e.payload >> 32),
                                                            e.payload & 0xFFFFFFFFu));
    return true;
  }

 private:
  struct Entry {
    store::BlobSlot pin;        // the record read; empty: no entry
    // The Int's bits, or the text's offset in texts_ (high 32 bits) and
    // length (low 32 bits).
    std::uint64_t payload = 0;
  };
  std::uint32_t key_;
  Kind kind_;
  std::uint64_t size_ = 0;
  mutable std::atomic<bool> reused_{false};
  std::unique_ptr<Entry[]> entries_;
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
