// ListPositions: where one node stands in the id lists of its labels.
//
// The id lists per label and per relationship type are unordered; removing
// an id moves the list's last id into its place. Knowing each entity's
// position makes that removal constant time instead of a search through a
// list that can hold millions of ids, and leaves the lists in exactly the
// order a search would. A relationship has one type, so its position is a
// plain number; a node has one position per label, kept here in 16 bytes:
// the common single label inline (its name and position), more labels in a
// heap array.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "store/types/name.hpp"

namespace zelk::store {

class ListPositions {
 public:
  struct Entry {
    Name name;
    std::uint64_t position = 0;
  };

  ListPositions() noexcept = default;
  ListPositions(const ListPositions& other) { assign(other); }
  ListPositions(ListPositions&& other) noexcept : head_(other.head_), position_(other.position_) {
    other.head_ = 0;
  }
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
      head_ = std::exchange(other.head_, 0);
      position_ = other.position_;
    }
    return *this;
  }
  ~ListPositions() { release(); }

  std::uint32_t size() const noexcept {
    if (head_ == 0) return 0;
    return on_heap() ? heap()->size : 1;
  }

  std::optional<std::uint64_t> get(Name name) const noexcept {
    if (head_ == 0) return std::nullopt;
    if (!on_heap()) {
      if (inline_name() == name) return position_;
      return std::nullopt;
    }
    const Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].name == name) return h->entries[i].position;
    }
    return std::nullopt;
  }

  // Sets the position of `name`, adding the entry when new.
  void set(Name name, std::uint64_t position) {
    if (head_ == 0) {
      set_inline(name, position);
      return;
    }
    if (!on_heap()) {
      if (inline_name() == name) {
        position_ = position;
        return;
      }
      Heap* h = allocate(2);
      h->entries[0] = Entry{inline_name(), position_};
      h->size = 1;
      head_ = reinterpret_cast<std::uintptr_t>(h) | kHeapBit;
    }
    Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].name == name) {
        h->entries[i].position = position;
        return;
      }
    }
    if (h->size == h->capacity) {
      Heap* grown = allocate(h->capacity < 2 ? 2 : h->capacity * 2);
      std::memcpy(static_cast<void*>(grown->entries), h->entries, sizeof(Entry) * h->size);
      grown->size = h->size;
      ::operator delete(h);
      head_ = reinterpret_cast<std::uintptr_t>(grown) | kHeapBit;
      h = grown;
    }
    h->entries[h->size++] = Entry{name, position};
  }

  void erase(Name name) noexcept {
    if (head_ == 0) return;
    if (!on_heap()) {
      if (inline_name() == name) head_ = 0;
      return;
    }
    Heap* h = heap();
    for (std::uint32_t i = 0; i < h->size; ++i) {
      if (h->entries[i].name == name) {
        h->entries[i] = h->entries[h->size - 1];
        --h->size;
        return;
      }
    }
  }

 private:
  static_assert(std::is_trivially_copyable_v<Name> && sizeof(Name) == sizeof(std::uintptr_t));
  // head_: 0 for no entry; an inline entry's name (a pointer, so its low bit
  // is clear) with its position in position_; or a Heap pointer with the
  // low bit set.
  static constexpr std::uintptr_t kHeapBit = 1;
  struct Heap {
    std::uint32_t size;
    std::uint32_t capacity;
    Entry entries[1];  // capacity entries
  };

  bool on_heap() const noexcept { return (head_ & kHeapBit) != 0; }
  Heap* heap() const noexcept { return reinterpret_cast<Heap*>(head_ & ~kHeapBit); }
  Name inline_name() const noexcept {
    Name name;
    std::memcpy(static_cast<void*>(&name), &head_, sizeof name);
    return name;
  }
  void set_inline(Name name, std::uint64_t position) noexcept {
    std::memcpy(&head_, static_cast<const void*>(&name), sizeof name);
    position_ = position;
  }
  static Heap* allocate(std::uint32_t capacity) {
    void* raw = ::operator new(offsetof(Heap, entries) + sizeof(Entry) * capacity);
    Heap* h = static_cast<Heap*>(raw);
    h->size = 0;
    h->capacity = capacity;
    return h;
  }
  void assign(const ListPositions& other) {
    position_ = other.position_;
    if (!other.on_heap()) {
      head_ = other.head_;
      return;
    }
    const Heap* from = other.heap();
    if (from->size == 0) {
      head_ = 0;
      return;
    }
    Heap* h = allocate(from->size);
    std::memcpy(static_cast<void*>(h->entries), from->entries, sizeof(Entry) * from->size);
    h->size = from->size;
    head_ = reinterpret_cast<std::uintptr_t>(h) | kHeapBit;
  }
  void release() noexcept {
    if (on_heap()) ::operator delete(heap());
    head_ = 0;
  }

  std::uintptr_t head_ = 0;
  std::uint64_t position_ = 0;
};

static_assert(sizeof(ListPositions) == 16);

}  // namespace zelk::store
