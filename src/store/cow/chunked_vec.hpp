// ChunkedVec<T>: the per-id storage of the graph (record slots, adjacency
// lists, label and type id lists). A three-level tree: a shared array of
// groups, each a shared array of up to 128 chunks, each a shared vector of up
// to 512 elements; index i lives in group i >> 16, chunk (i >> 9) & 0x7F,
// position i & 0x1FF. Indexing is shifts and masks only. Each entry of a
// group's array holds, beside the shared chunk, the address of the chunk's
// first element, so a read goes from the group array straight to the
// element: the chunk's own box (a small block of the general heap, one per
// 512 ids, scattered over its pages) is not read on the way. The address
// is renewed by every write that can move the elements (a clone of a
// shared chunk, a push into the first chunk, which grows by doubling).
//
// Copying is constant time (the top-level array is shared). A write makes
// unique only the path to the element it changes: after a copy the first
// write to an index copies at most one array of group pointers, one array of
// 128 chunk pointers and one chunk of 512 elements. All chunks but the last
// are full, all groups but the last hold 128 chunks, and no chunk or group is
// ever empty.
//
// Memory: chunk elements come from ChunkPool (store/chunk_pool.hpp), so the
// chunks of a large vector lie side by side on huge pages; the group and
// top-level arrays and the shared boxes use the general allocator.
//
// Not thread-safe for writes: a ChunkedVec is changed only by the one owner
// holding it exclusively; any number of threads may read it and its copies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "store/chunk_pool.hpp"
#include "store/cow/cow_ptr.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

template <class T>
class ChunkedVec {
 public:
  static constexpr unsigned kChunkBits = 9;
  static constexpr unsigned kGroupBits = 16;
  static constexpr std::size_t kChunkLen = std::size_t{1} << kChunkBits;   // 512
  static constexpr std::size_t kGroupChunks = 128;
  static constexpr std::size_t kGroupLen = std::size_t{1} << kGroupBits;   // 65536

  // A chunk's elements live in ChunkPool blocks (huge-page regions): a full
  // chunk of 8-byte elements is one 4 KiB block, page aligned.
  using Chunk = std::vector<T, ChunkAllocator<T>>;
  // One chunk of a group and its elements' address (box->data(), kept
  // equal to it by every write).
  struct ChunkEntry {
    CowPtr<Chunk> box;
    T* data = nullptr;
  };
  using Group = std::vector<ChunkEntry>;
  using Top = std::vector<CowPtr<Group>>;

  ChunkedVec() = default;
  ChunkedVec(const ChunkedVec&) = default;
  ChunkedVec& operator=(const ChunkedVec&) = default;
  // A moved-from vector is empty (length 0 with no tree), never a length
  // without storage.
  ChunkedVec(ChunkedVec&& other) noexcept
      : top_(std::move(other.top_)), len_(std::exchange(other.len_, 0)) {}
  ChunkedVec& operator=(ChunkedVec&& other) noexcept {
    if (this != &other) {
      top_ = std::move(other.top_);
      len_ = std::exchange(other.len_, 0);
    }
    return *this;
  }

  std::uint64_t len() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }

  // The element at i, or null when i >= len().
  const T* get(std::uint64_t i) const noexcept {
    if (i >= len_) return nullptr;
    return entry(i).data + (i & (kChunkLen - 1));
  }

  // The element at i for writing, after making its path unique. i >= len()
  // is a broken invariant.
  T& get_mut(std::uint64_t i) {
    check_invariant(i < len_, "ChunkedVec index out of bounds");
    return unique_path(i).data[i & (kChunkLen - 1)];
  }

  void push(T value) {
    if ((len_ & (kChunkLen - 1)) == 0) add_chunk();
    ChunkEntry& e = unique_path(len_, 1);
    Chunk& chunk = e.box.make_mut();
    chunk.push_back(std::move(value));
    e.data = chunk.data();
    ++len_;
  }

  std::optional<T> pop() {
    if (len_ == 0) return std::nullopt;
    std::uint64_t last = len_ - 1;
    Chunk& chunk = unique_path(last).box.make_mut();
    T out = std::move(chunk.back());
    chunk.pop_back();
    if (chunk.empty()) {
      // unique_path made the top-level array and the last group unique.
      Top& top = top_.make_mut();
      Group& group = top.back().make_mut();
      group.pop_back();
      if (group.empty()) top.pop_back();
    }
    --len_;
    return out;
  }

  // Removes index i by moving the last element into it; returns the removed
  // element. The order of the other elements is not kept.
  T swap_remove(std::uint64_t i) {
    if (i >= len_) {
      throw InternalError("swap_remove index " + std::to_string(i) + " out of bounds");
    }
    T last = std::move(*pop());
    if (i == len_) return last;
    T& slot = get_mut(i);
    return std::exchange(slot, std::move(last));
  }

  // Grows to n elements, each a value-initialised T; nothing when len() is
  // n or more. The result is that of push(T()) until len() is n: the same
  // elements in the same chunks and groups, so copies share exactly what
  // they would (a first chunk may keep less spare capacity). Each chunk's part of the run is added in one step instead
  // of element by element. Should an allocation throw, len() stays the
  // number of elements in place (whole chunk steps), as for push.
  void grow_default(std::uint64_t n) {
    while (len_ < n) {
      if ((len_ & (kChunkLen - 1)) == 0) add_chunk();
      const std::uint64_t room = kChunkLen - (len_ & (kChunkLen - 1));
      const std::size_t run = static_cast<std::size_t>(std::min<std::uint64_t>(room, n - len_));
      ChunkEntry& e = unique_path(len_, run);
      Chunk& chunk = e.box.make_mut();
      chunk.resize(chunk.size() + run);
      e.data = chunk.data();
      len_ += run;
    }
  }

  // Pops until len() is n, or pushes make() until it is.
  template <class Make>
  void resize_with(std::uint64_t n, Make&& make) {
    while (len_ > n) pop();
    while (len_ < n) push(make());
  }

  std::vector<T> to_vec() const {
    std::vector<T> out;
    out.reserve(len_);
    for_each_leaf([&](std::span<const T> leaf) { out.insert(out.end(), leaf.begin(), leaf.end()); });
    return out;
  }

  // Calls f(span) for every chunk, in index order.
  template <class F>
  void for_each_leaf(F&& f) const {
    if (!top_) return;
    for (const CowPtr<Group>& g : *top_) {
      for (const ChunkEntry& c : *g) f(std::span<const T>(*c.box));
    }
  }

  // The chunks in index order, as spans.
  std::vector<std::span<const T>> leaves() const {
    std::vector<std::span<const T>> out;
    for_each_leaf([&](std::span<const T> leaf) { out.push_back(leaf); });
    return out;
  }

  // Forward iteration over the elements in index order.
  class Iter {
   public:
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = const T&;

    Iter() = default;
    const T& operator*() const noexcept { return *cur_; }
    const T* operator->() const noexcept { return cur_; }
    Iter& operator++() noexcept {
      if (++cur_ == end_) next_chunk();
      return *this;
    }
    void operator++(int) noexcept { ++*this; }
    bool operator==(std::default_sentinel_t) const noexcept { return cur_ == nullptr; }

   private:
    friend class ChunkedVec;
    explicit Iter(const Top* top) : top_(top) {
      if (top_ && !top_->empty()) load();
    }
    void load() noexcept {
      const Chunk& c = *(*(*top_)[group_])[chunk_].box;
      cur_ = c.data();
      end_ = c.data() + c.size();
    }
    void next_chunk() noexcept {
      if (++chunk_ == (*top_)[group_]->size()) {
        chunk_ = 0;
        if (++group_ == top_->size()) {
          cur_ = end_ = nullptr;
          return;
        }
      }
      load();
    }
    const Top* top_ = nullptr;
    std::size_t group_ = 0;
    std::size_t chunk_ = 0;
    const T* cur_ = nullptr;
    const T* end_ = nullptr;
  };

  Iter begin() const { return Iter(top_.get()); }
  std::default_sentinel_t end() const noexcept { return {}; }

  // Identity of the chunk holding index i (null when out of range); lets
  // tests and benchmarks observe sharing.
  const Chunk* chunk_identity(std::uint64_t i) const noexcept {
    if (i >= len_) return nullptr;
    return entry(i).box.get();
  }
  std::size_t group_count() const noexcept { return top_ ? top_->size() : 0; }
  // A shared reference to the chunk holding index i (empty when out of
  // range). While it is held the chunk's elements stay exactly as they are:
  // every write to a shared chunk copies it first.
  CowPtr<Chunk> chunk_ref(std::uint64_t i) const noexcept {
    if (i >= len_) return {};
    return entry(i).box;
  }

 private:
  // The group entry of index i (< len_).
  const ChunkEntry& entry(std::uint64_t i) const noexcept {
    return (*(*top_)[i >> kGroupBits])[(i >> kChunkBits) & (kGroupChunks - 1)];
  }

  // Makes the top-level array, the group and the chunk of index i unique,
  // top-down, and returns the chunk's entry. The chunk must exist. A chunk
  // cloned for a push gets room for `extra` more elements, and its entry
  // the clone's address; a chunk held alone keeps its address (only this
  // entry's writes move its elements, and each renews it). A caller that
  // then moves the elements (a push or resize past the capacity) renews
  // the address. The entry is written only for a clone: the tasks of a
  // batch write lists of neighbouring chunks of one group side by side,
  // and a store to the group's line on every write would bounce that line
  // between them.
  [[gnu::always_inline]] ChunkEntry& unique_path(std::uint64_t i, std::size_t extra = 0) {
    Top& top = top_.make_mut();
    Group& group = top[i >> kGroupBits].make_mut();
    ChunkEntry& e = group[(i >> kChunkBits) & (kGroupChunks - 1)];
    if (!e.box.unique()) e.data = e.box.make_mut_growing(extra).data();
    return e;
  }

  // A new chunk for index len_: into the last group, or into a new group when
  // len_ starts one. A group array no other copy holds takes the chunk in
  // place while it has room; otherwise it is replaced by a new one with
  // room for a whole group (so arrays other copies hold are never changed,
  // and a growing vector does not copy and free its group array at every
  // chunk).
  void add_chunk() {
    ChunkEntry chunk{CowPtr<Chunk>::make(), nullptr};
    if (len_ != 0) chunk.box.make_mut().reserve(kChunkLen);
    chunk.data = chunk.box.make_mut().data();
    if (((len_ >> kChunkBits) & (kGroupChunks - 1)) != 0) {
      Top& top = top_.make_mut();
      if (top.back().unique() && top.back()->size() < top.back()->capacity()) {
        top.back().make_mut().push_back(std::move(chunk));
        return;
      }
      const Group& old = *top.back();
      Group grown;
      grown.reserve(kGroupChunks);
      grown.insert(grown.end(), old.begin(), old.end());
      grown.push_back(std::move(chunk));
      top.back() = CowPtr<Group>::make(std::move(grown));
    } else {
      Group group;
      group.push_back(std::move(chunk));
      Top grown;
      if (top_) {
        grown.reserve(top_->size() + 1);
        grown.insert(grown.end(), top_->begin(), top_->end());
      }
      grown.push_back(CowPtr<Group>::make(std::move(group)));
      top_ = CowPtr<Top>::make(std::move(grown));
    }
  }

  CowPtr<Top> top_;
  std::uint64_t len_ = 0;
};

extern template class ChunkedVec<std::uint64_t>;

}  // namespace zelk::store
