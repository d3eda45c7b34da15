/*
 * Keeps a vector of entries sorted by key bytes, so that lookups can halve the range and each key
 * stands once. Single insertion and lookup share one search, while bulk building sorts once and
 * then folds equal keys together.
 */
#include "store/types/property_map.hpp"

#include <algorithm>

namespace zelk::store {

// With keys a, c, e and the key d, the first step moves base to c, the second rejects e, and 1 is
// returned. The result is only a candidate, so callers still compare its key.
std::size_t PropertyMap::search(std::string_view key) const noexcept {
  std::size_t base = 0;
  std::size_t size = entries_.size();
  while (size > 1) {
    std::size_t half = size / 2;
    std::size_t mid = base + half;
    if (!(entries_[mid].first.view() > key)) base = mid;
    size -= half;
  }
  return base;
}

std::optional<PropertyValue> PropertyMap::insert(Name key, PropertyValue value) {
  if (entries_.empty() || entries_.back().first.view() < key.view()) {
    entries_.emplace_back(key, std::move(value));
    return std::nullopt;
  }
  std::size_t base = search(key.view());
  auto order = entries_[base].first.view() <=> key.view();
  if (order == 0) {
    return std::exchange(entries_[base].second, std::move(value));
  }
  // The found key sorts after the new one only when base is 0, and then the new entry goes in
  // front.
  std::size_t at = order < 0 ? base + 1 : base;
  entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(at), key, std::move(value));
  return std::nullopt;
}

PropertyMap PropertyMap::from_entries(Entries entries) {
  const auto before = [](const Entry& a, const Entry& b) { return a.first.view() < b.first.view(); };
  PropertyMap out;
  // The sort must be stable: equal keys have to stay in the order given for the last value to win
  // below.
  if (!std::ranges::is_sorted(entries, before)) std::ranges::stable_sort(entries, before);
  // Equal keys now stand together in the order given: the run keeps its
  // first key object and its last value.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (kept > 0 && entries[kept - 1].first.view() == entries[i].first.view()) {
      entries[kept - 1].second = std::move(entries[i].second);
    } else {
      if (kept != i) entries[kept] = std::move(entries[i]);
      ++kept;
    }
  }
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
  out.entries_ = std::move(entries);
  return out;
}

const PropertyValue* PropertyMap::get(std::string_view key) const noexcept {
  if (entries_.empty()) return nullptr;
  const Entry& e = entries_[search(key)];
  return e.first.view() == key ? &e.second : nullptr;
}

}  // namespace zelk::store
