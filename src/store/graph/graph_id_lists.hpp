// ListPositions: where one node stands in the id lists of its labels.
//
// The id lists per label and per relationship type are unordered; removing
// an id moves the list's last id into its place. Knowing each entity's
// position makes that removal constant time instead of a search through a
// list that can hold millions of ids, and leaves the lists in exactly the
// order a search would. Positions are kept in 32 bits: a position of
// kUnrecorded or more is not recorded, and the removal of such an id
// searches its list (only lists past four billion ids have them). A
// relationship has one type, so its position is a plain number; a node has
// one position per label, kept here in 8 bytes under the label's
// dictionary id: the common single label inline, more labels in a heap
// array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

namespace zelk::store {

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
