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
#include <utility>

#include "store/cow/chunked_vec.hpp"

namespace zelk::store {

// The ids in list order, read as a ChunkedVec; written only through
// append and remove_at, which keep the dense prefix.
class IdList : public ChunkedVec<std::uint64_t> {
 public:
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
    push(id);
    if (dense) {
      if (n == 0) dense_first_ = id;
      ++dense_len_;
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
  // answered, so their positions can be kept.
  Fallen remove_at(std::uint64_t at) {
    const std::uint64_t last = len() - 1;
    Fallen fallen;
    if (at < dense_len_) {
      fallen = Fallen{at + 1, std::max(at + 1, std::min(dense_len_, last))};
      dense_len_ = at;
    }
    swap_remove(at);
    return fallen;
  }

 private:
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
