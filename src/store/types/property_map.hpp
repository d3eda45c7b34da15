// PropertyMap: the owned property list of one node or relationship.
//
// A vector of (interned key, value) entries kept strictly ascending by the
// bytes of the keys (unsigned byte order, a prefix first), so every key
// occurs once. Building a map from keys that arrive in ascending order is
// linear: each insertion appends.
//
// The entries take the arena allocator (util/scoped_arena.hpp): a map whose
// buffer is made while an arena scope is open on the thread (a statement
// making many maps at once) takes it from the arena's regions; otherwise,
// and for every copy made later, from the heap as before.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "store/types/name.hpp"
#include "store/types/property_value.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::store {

class PropertyMap {
 public:
  using Entry = std::pair<Name, PropertyValue>;
  using Entries = std::vector<Entry, util::ArenaAllocator<Entry>>;
  using const_iterator = Entries::const_iterator;

  PropertyMap() noexcept = default;

  // The map of `entries` given in any order, sorted once: what inserting
  // them one by one gives (a key given twice keeps its first key object and
  // its last value), in O(n log n) rather than a shift per key.
  static PropertyMap from_entries(Entries entries);

  // Puts `value` under `key`. Returns the value the key held before, or
  // nothing when the key is new. A replaced entry keeps its key object.
  std::optional<PropertyValue> insert(Name key, PropertyValue value);

  // The value of the key with these bytes, or null when absent.
  const PropertyValue* get(std::string_view key) const noexcept;

  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void reserve(std::size_t n) { entries_.reserve(n); }
  std::size_t capacity() const noexcept { return entries_.capacity(); }
  // Removes every entry and keeps the buffer.
  void clear() noexcept { entries_.clear(); }

  const_iterator begin() const noexcept { return entries_.begin(); }
  const_iterator end() const noexcept { return entries_.end(); }
  const Entries& entries() const noexcept { return entries_; }
  // Hands the entries out, leaving the map empty.
  Entries take_entries() noexcept { return std::exchange(entries_, {}); }

  // Same keys in the same order, values equal by PropertyValue equality.
  friend bool operator==(const PropertyMap& a, const PropertyMap& b) {
    return a.entries_ == b.entries_;
  }

 private:
  // The position whose key is the last one not after `key` (0 when every
  // key sorts after it); the map must not be empty.
  std::size_t search(std::string_view key) const noexcept;

  Entries entries_;
};

}  // namespace zelk::store
