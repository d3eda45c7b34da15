// IdList: the ids of one label's nodes or one relationship type's
// relationships; ListPositions: where one node stands in the id lists of
// its labels.
//
// The id lists per label and per relationship type are unordered; removing
// an id moves the list's last id into its place. Knowing each entity's
// position makes that removal constant time instead of a search through a
// list that can hold millions of ids, and leaves the lists in exactly the
// order a search would.
//
// A list created in id order (a bulk load, or any graph whose records of
// one label or type are made one after the other) holds first, first + 1,
// first + 2, ... : there an id's position is id - first, and the graph
// keeps no position for it. Each list knows the length of its dense prefix
// (the positions that hold first + position); positions are kept only for
// the ids after it, and when a removal cuts the prefix short the ids that
// fall out of it get their positions kept from then on.
//
// Kept positions are 32 bits: a position of
// kUnrecorded or more is not recorded, and the removal of such an id
// searches its list (only lists past four billion ids have them). A
// relationship has one type, so its position is a plain number; a node has
// one position per label, kept here in 8 bytes under the label's
// dictionary id: the common single label inline, more labels in a heap
// array.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "store/cow/chunked_vec.hpp"

namespace zelk::store {

// The ids in list order. The dense prefix holds no storage at all: its ids
// are first, first + 1, ... and are made when read. Only the ids after it
// are stored, in a ChunkedVec (shared by graph copies chunk by chunk).
// Written only through append and remove_at, which keep the dense prefix.
// Readers take the ids as spans (for_each_leaf, for_each_span_in), which
// for the dense prefix are filled into a buffer of the walk's own, or one
// at a time (at, iteration).
class IdList {
 public:
  using Stored = ChunkedVec<std::uint64_t>;
  // The most ids one span of the dense prefix holds.
  static constexpr std::size_t kSpanLen = 512;

  std::uint64_t len() const noexcept { return dense_len_ + tail_.len(); }
  bool empty() const noexcept { return len() == 0; }
  // The id at position i (< len()).
  std::uint64_t at(std::uint64_t i) const noexcept {
    return i < dense_len_ ? dense_first_ + i : *tail_.get(i - dense_len_);
  }
  // The stored ids after the dense prefix (tests and memory figures).
  const Stored& stored() const noexcept { return tail_; }

  // The position of id when it stands in the dense prefix.
  std::optional<std::uint64_t> dense_position(std::uint64_t id) const noexcept {
    if (id < dense_first_ || id - dense_first_ >= dense_len_) return std::nullopt;
    return id - dense_first_;
  }
  std::uint64_t dense_first() const noexcept { return dense_first_; }
  std::uint64_t dense_len() const noexcept { return dense_len_; }

  // Appends the id; true when it extends the dense prefix (its position is
  // implied and need not be kept).
  bool append(std::uint64_t id) {
    const std::uint64_t n = len();
    const bool dense = dense_len_ == n && (n == 0 || id - dense_first_ == n);
    if (dense) {
      if (n == 0) dense_first_ = id;
      ++dense_len_;
    } else {
      tail_.push(id);
    }
    return dense;
  }

  // The positions whose ids fell out of the dense prefix in a removal, and
  // still stand there: [begin, end).
  struct Fallen {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
  };
  // Removes position `at` (< len()) by moving the last id into it. The
  // prefix ends at `at` at the latest (from there on the position holds
  // another id, or nothing); the ids after `at` that were in the prefix are
  // answered, so their positions can be kept. Removing inside the prefix
  // stores the ids that fall out of it (once: from then on they are stored
  // ids).
  Fallen remove_at(std::uint64_t at) {
    const std::uint64_t last = len() - 1;
    if (at >= dense_len_) {
      tail_.swap_remove(at - dense_len_);
      return {};
    }
    const Fallen fallen{at + 1, std::max(at + 1, std::min(dense_len_, last))};
    if (at == last) {  // the prefix's last id, with nothing stored after it
      dense_len_ = at;
      return fallen;
    }
    Stored rebuilt;
    rebuilt.push(this->at(last));
    for (std::uint64_t i = at + 1; i < std::min(dense_len_, last); ++i) rebuilt.push(dense_first_ + i);
    const std::uint64_t kept_tail = tail_.len() == 0 ? 0 : tail_.len() - 1;  // the last moved
    std::uint64_t i = 0;
    tail_.for_each_leaf([&](std::span<const std::uint64_t> leaf) {
      for (std::size_t k = 0; k < leaf.size() && i < kept_tail; ++k, ++i) rebuilt.push(leaf[k]);
    });
    tail_ = std::move(rebuilt);
    dense_len_ = at;
    if (dense_len_ == 0) dense_first_ = 0;
    return fallen;
  }

  // f(span) for the ids at positions [begin, end), in order, as spans that
  // live only for the call.
  template <class F>
  void for_each_span_in(std::uint64_t begin, std::uint64_t end, F&& f) const {
    end = std::min(end, len());
    if (begin >= end) return;
    if (begin < dense_len_) {
      std::uint64_t buf[kSpanLen];
      const std::uint64_t stop = std::min(end, dense_len_);
      for (std::uint64_t at = begin; at < stop;) {
        const std::uint64_t n = std::min<std::uint64_t>(kSpanLen, stop - at);
        for (std::uint64_t k = 0; k < n; ++k) buf[k] = dense_first_ + at + k;
        f(std::span<const std::uint64_t>(buf, n));
        at += n;
      }
      begin = stop;
    }
    // A stored chunk holds kChunkLen ids, all but the last full, so stored
    // index i stands in the chunk starting at i rounded down.
    for (std::uint64_t at = begin - dense_len_; at < end - dense_len_;) {
      const std::uint64_t chunk_end = std::min(end - dense_len_, (at | (Stored::kChunkLen - 1)) + 1);
      f(std::span<const std::uint64_t>(tail_.get(at), chunk_end - at));
      at = chunk_end;
    }
  }
  // f(span) for every id in list order.
  template <class F>
  void for_each_leaf(F&& f) const {
    for_each_span_in(0, len(), f);
  }
  std::vector<std::uint64_t> to_vec() const {
    std::vector<std::uint64_t> out;
    out.reserve(len());
    for_each_leaf([&](std::span<const std::uint64_t> ids) { out.insert(out.end(), ids.begin(), ids.end()); });
    return out;
  }

  // Forward iteration over the ids in list order.
  class Iter {
   public:
    using value_type = std::uint64_t;
    using difference_type = std::ptrdiff_t;
    Iter() = default;
    std::uint64_t operator*() const noexcept { return left_ != 0 ? next_ : *stored_; }
    Iter& operator++() noexcept {
      if (left_ != 0) {
        ++next_;
        --left_;
      } else {
        ++stored_;
      }
      return *this;
    }
    void operator++(int) noexcept { ++*this; }
    bool operator==(std::default_sentinel_t) const noexcept {
      return left_ == 0 && stored_ == std::default_sentinel;
    }

   private:
    friend class IdList;
    Iter(const IdList& list) : next_(list.dense_first_), left_(list.dense_len_), stored_(list.tail_.begin()) {}
    std::uint64_t next_ = 0;
    std::uint64_t left_ = 0;
    Stored::Iter stored_;
  };
  Iter begin() const { return Iter(*this); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  Stored tail_;
  std::uint64_t dense_first_ = 0;
  std::uint64_t dense_len_ = 0;
};

// Positions from here on are not recorded.
inline constexpr std::uint32_t kUnrecorded = 0xFFFFFFFF;

// The position as recorded: itself, or kUnrecorded when it is that large.
inline std::uint32_t recorded_position(std::uint64_t position) noexcept {
  return position < kUnrecorded ? static_cast<std::uint32_t>(position) : kUnrecorded;
}

// A recorded position as a removal hint (none for kUnrecorded).
inline std::optional<std::uint64_t> position_hint(std::uint32_t recorded) noexcept {
  if (recorded == kUnrecorded) return std::nullopt;
  return recorded;
}

class ListPositions {
 public:
  ListPositions() noexcept = default;
  ListPositions(const ListPositions& other) { assign(other); }
  ListPositions(ListPositions&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  ListPositions& operator=(const ListPositions& other) {
    if (this != &other) {
      release();
      assign(other);
    }
    return *this;
  }
  ListPositions& operator=(ListPositions&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~ListPositions() { release(); }

  // The number of labels with an entry.
  std::uint32_t size() const noexcept {
    if (word_ == 0) return 0;
    return is_inline() ? 1 : heap()->size;
  }

  // The recorded position under the label id; none when the label has no
  // entry or its position was not recorded.
  std::optional<std::uint64_t> get(std::uint32_t label) const noexcept {
    if (word_ == 0) return std::nullopt;
    if (is_inline()) return inline_label() == label ? position_hint(inline_position()) : std::nullopt;
    const Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].label == label) return position_hint(h->entries[i].position);
    }
    return std::nullopt;
  }

  // Whether the label id has an entry (recorded position or not).
  bool has(std::uint32_t label) const noexcept {
    if (word_ == 0) return false;
    if (is_inline()) return inline_label() == label;
    const Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].label == label) return true;
    }
    return false;
  }

  // Sets the position under the label id, adding the entry when new.
  void set(std::uint32_t label, std::uint64_t position) {
    const std::uint32_t recorded = recorded_position(position);
    if (word_ == 0 && label < kInlineLabels) {
      set_inline(label, recorded);
      return;
    }
    if (word_ != 0 && is_inline()) {
      if (inline_label() == label) {
        set_inline(label, recorded);
        return;
      }
      Heap* h = allocate(2);
      h->entries[0] = Entry{inline_label(), inline_position()};
      h->size = 1;
      word_ = reinterpret_cast<std::uintptr_t>(h);
    } else if (word_ == 0) {
      Heap* h = allocate(1);
      h->size = 0;
      word_ = reinterpret_cast<std::uintptr_t>(h);
    }
    Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].label == label) {
        h->entries[i].position = recorded;
        return;
      }
    }
    if (h->size == h->capacity) {
      Heap* grown = allocate(h->capacity * 2);
      std::memcpy(static_cast<void*>(grown->entries), h->entries, sizeof(Entry) * h->size);
      grown->size = h->size;
      ::operator delete(h);
      word_ = reinterpret_cast<std::uintptr_t>(grown);
      h = grown;
    }
    h->entries[h->size++] = Entry{label, recorded};
  }

  void erase(std::uint32_t label) noexcept {
    if (word_ == 0) return;
    if (is_inline()) {
      if (inline_label() == label) word_ = 0;
      return;
    }
    Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].label == label) {
        h->entries[i] = h->entries[h->size - 1];
        if (--h->size == 0) release();
        return;
      }
    }
  }

 private:
  // Label ids below this fit the inline form.
  static constexpr std::uint32_t kInlineLabels = std::uint32_t{1} << 31;
  struct Entry {
    std::uint32_t label;
    std::uint32_t position;
  };
  struct Heap {
    std::uint32_t size;
    std::uint32_t capacity;
    Entry entries[1];  // capacity entries
  };

  // word_: 0 for no entry; one inline entry as (position << 32) | (label
  // << 1) | 1; or a Heap pointer (low bit clear).
  bool is_inline() const noexcept { return (word_ & 1) != 0; }
  std::uint32_t inline_label() const noexcept { return static_cast<std::uint32_t>(word_) >> 1; }
  std::uint32_t inline_position() const noexcept { return static_cast<std::uint32_t>(word_ >> 32); }
  void set_inline(std::uint32_t label, std::uint32_t position) noexcept {
    word_ = (static_cast<std::uint64_t>(position) << 32) | (static_cast<std::uint64_t>(label) << 1) | 1;
  }
  Heap* heap() const noexcept { return reinterpret_cast<Heap*>(static_cast<std::uintptr_t>(word_)); }
  static Heap* allocate(std::uint32_t capacity) {
    void* raw = ::operator new(offsetof(Heap, entries) + sizeof(Entry) * capacity);
    Heap* h = static_cast<Heap*>(raw);
    h->size = 0;
    h->capacity = capacity;
    return h;
  }
  void assign(const ListPositions& other) {
    if (other.word_ == 0 || other.is_inline()) {
      word_ = other.word_;
      return;
    }
    const Heap* from = other.heap();
    Heap* h = allocate(from->size);
    std::memcpy(static_cast<void*>(h->entries), from->entries, sizeof(Entry) * from->size);
    h->size = from->size;
    word_ = reinterpret_cast<std::uintptr_t>(h);
  }
  void release() noexcept {
    if (word_ != 0 && !is_inline()) ::operator delete(heap());
    word_ = 0;
  }

  std::uint64_t word_ = 0;
};

static_assert(sizeof(ListPositions) == 8);

}  // namespace zelk::store
