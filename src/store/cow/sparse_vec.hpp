// SparseVec<T>: a per-id vector whose elements are mostly the default value
// and cost nothing while they are. Same geometry as ChunkedVec (index i in
// group i >> 16, chunk (i >> 9) & 0x7F, position i & 0x1FF), but a group or
// a chunk that holds only default elements is a null pointer: growing the
// length adds null groups, and a chunk is made (all defaults) by the first
// write into it.
//
// Copying is constant time (the top-level array is shared); a write makes
// unique only the path to the element it changes, as in ChunkedVec. Written
// by the one owner holding it exclusively; copies may be read concurrently.
//
// The graph keeps here where an id stands in its label's or type's id list
// when that position cannot be told from the list itself
// (graph_id_lists.hpp): in a graph loaded in id order no position is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "store/cow/cow_ptr.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

template <class T>
class SparseVec {
 public:
  static constexpr unsigned kChunkBits = 9;
  static constexpr unsigned kGroupBits = 16;
  static constexpr std::size_t kChunkLen = std::size_t{1} << kChunkBits;  // 512
  static constexpr std::size_t kGroupChunks = 128;

  using Chunk = std::array<T, kChunkLen>;
  using Group = std::array<CowPtr<Chunk>, kGroupChunks>;
  using Top = std::vector<CowPtr<Group>>;

  SparseVec() = default;
  SparseVec(const SparseVec&) = default;
  SparseVec& operator=(const SparseVec&) = default;
  // A moved-from vector is empty.
  SparseVec(SparseVec&& other) noexcept : top_(std::move(other.top_)), len_(std::exchange(other.len_, 0)) {}
  SparseVec& operator=(SparseVec&& other) noexcept {
    if (this != &other) {
      top_ = std::move(other.top_);
      len_ = std::exchange(other.len_, 0);
    }
    return *this;
  }

  std::uint64_t len() const noexcept { return len_; }

  // The element at i, or null when i >= len() or the element is the
  // default value held by no chunk (callers read null as the default).
  const T* get(std::uint64_t i) const noexcept {
    if (i >= len_) return nullptr;
    const CowPtr<Group>& group = (*top_)[i >> kGroupBits];
    if (!group) return nullptr;
    const CowPtr<Chunk>& chunk = (*group)[(i >> kChunkBits) & (kGroupChunks - 1)];
    if (!chunk) return nullptr;
    return &(*chunk)[i & (kChunkLen - 1)];
  }

  // The element at i for writing, after making its path unique (and
  // making the group and the chunk when they were not there). i >= len() is
  // a broken invariant.
  T& get_mut(std::uint64_t i) {
    check_invariant(i < len_, "SparseVec index out of bounds");
    CowPtr<Group>& group = top_.make_mut()[i >> kGroupBits];
    if (!group) group = CowPtr<Group>::make();
    CowPtr<Chunk>& chunk = group.make_mut()[(i >> kChunkBits) & (kGroupChunks - 1)];
    if (!chunk) chunk = CowPtr<Chunk>::make();
    return chunk.make_mut()[i & (kChunkLen - 1)];
  }

  // Sets the length to n. Growing adds default elements (null groups);
  // shrinking puts the elements from n on back to the default, so that a
  // later growth finds defaults there.
  void resize(std::uint64_t n) {
    const std::size_t groups = static_cast<std::size_t>((n + (std::uint64_t{1} << kGroupBits) - 1) >> kGroupBits);
    if (n < len_) {
      for (std::uint64_t i = n; i < len_; ++i) {
        if (get(i) != nullptr) get_mut(i) = T();
      }
    }
    if (!top_) top_ = CowPtr<Top>::make();
    if (top_->size() != groups) top_.make_mut().resize(groups);
    len_ = n;
  }

  // Calls f(index, element) for every index below len() that a made chunk
  // holds (default elements included), in index order.
  template <class F>
  void for_each_held(F&& f) const {
    if (!top_) return;
    for (std::size_t g = 0; g < top_->size(); ++g) {
      const CowPtr<Group>& group = (*top_)[g];
      if (!group) continue;
      for (std::size_t c = 0; c < kGroupChunks; ++c) {
        const CowPtr<Chunk>& chunk = (*group)[c];
        if (!chunk) continue;
        const std::uint64_t base = (static_cast<std::uint64_t>(g) << kGroupBits) | (c << kChunkBits);
        for (std::size_t k = 0; k < kChunkLen && base + k < len_; ++k) f(base + k, (*chunk)[k]);
      }
    }
  }

  // The number of chunks made (tests and benchmarks observe the sparsity).
  std::size_t chunk_count() const noexcept {
    std::size_t n = 0;
    if (!top_) return 0;
    for (const CowPtr<Group>& group : *top_) {
      if (!group) continue;
      for (const CowPtr<Chunk>& chunk : *group) n += chunk ? 1 : 0;
    }
    return n;
  }

 private:
  CowPtr<Top> top_;
  std::uint64_t len_ = 0;
};

}  // namespace zelk::store
