// ListPositions: where one node stands in the id lists of its labels.
//
// The id lists per label and per relationship type are unordered; removing
// an id moves the list's last id into its place. Knowing each entity's
// position makes that removal constant time instead of a search through a
// list that can hold millions of ids, and leaves the lists in exactly the
// order a search would. A relationship has one type, so its position is a
// plain number; a node has one position per label, kept here: one entry
// inline (the common single label), more in a heap array.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "store/types/name.hpp"

namespace zelk::store {

class ListPositions {
 public:
  struct Entry {
    Name name;
    std::uint64_t position = 0;
  };

  ListPositions() noexcept : one_() {}
  ListPositions(const ListPositions& other) : one_() { assign(other); }
  ListPositions(ListPositions&& other) noexcept : one_() { steal(other); }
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
      steal(other);
    }
    return *this;
  }
  ~ListPositions() { release(); }

  std::uint32_t size() const noexcept { return size_; }

  std::optional<std::uint64_t> get(Name name) const noexcept {
    const Entry* e = entries();
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (e[i].name == name) return e[i].position;
    }
    return std::nullopt;
  }

  // Sets the position of `name`, adding the entry when new.
  void set(Name name, std::uint64_t position) {
    Entry* e = entries();
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (e[i].name == name) {
        e[i].position = position;
        return;
      }
    }
    if (size_ == capacity_) grow();
    entries()[size_++] = Entry{name, position};
  }

  void erase(Name name) noexcept {
    Entry* e = entries();
    for (std::uint32_t i = 0; i < size_; ++i) {
      if (e[i].name == name) {
        e[i] = e[size_ - 1];
        --size_;
        return;
      }
    }
  }

 private:
  bool on_heap() const noexcept { return capacity_ > 1; }
  Entry* entries() noexcept { return on_heap() ? heap_ : &one_; }
  const Entry* entries() const noexcept { return on_heap() ? heap_ : &one_; }

  void grow() {
    const std::uint32_t cap = capacity_ * 2;
    Entry* fresh = static_cast<Entry*>(::operator new(sizeof(Entry) * cap));
    std::memcpy(static_cast<void*>(fresh), entries(), sizeof(Entry) * size_);
    if (on_heap()) ::operator delete(heap_);
    heap_ = fresh;
    capacity_ = cap;
  }
  void assign(const ListPositions& other) {
    if (other.size_ <= 1) {
      if (other.size_ == 1) one_ = other.entries()[0];
      size_ = other.size_;
      return;
    }
    Entry* fresh = static_cast<Entry*>(::operator new(sizeof(Entry) * other.size_));
    std::memcpy(static_cast<void*>(fresh), other.heap_, sizeof(Entry) * other.size_);
    heap_ = fresh;
    capacity_ = other.size_;
    size_ = other.size_;
  }
  void steal(ListPositions& other) noexcept {
    size_ = other.size_;
    capacity_ = other.capacity_;
    if (other.on_heap()) {
      heap_ = other.heap_;
    } else if (other.size_ == 1) {
      one_ = other.one_;
    }
    other.size_ = 0;
    other.capacity_ = 1;
    other.one_ = Entry{};
  }
  void release() noexcept {
    if (on_heap()) ::operator delete(heap_);
    size_ = 0;
    capacity_ = 1;
    one_ = Entry{};
  }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;  // 1: the inline entry; more: heap_
  union {
    Entry one_;
    Entry* heap_;
  };
};

}  // namespace zelk::store
