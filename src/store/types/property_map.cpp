#include "store/types/property_map.hpp"

namespace zelk::store {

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
  std::size_t at = order < 0 ? base + 1 : base;
  entries_.emplace(entries_.begin() + static_cast<std::ptrdiff_t>(at), key, std::move(value));
  return std::nullopt;
}

const PropertyValue* PropertyMap::get(std::string_view key) const noexcept {
  if (entries_.empty()) return nullptr;
  const Entry& e = entries_[search(key)];
  return e.first.view() == key ? &e.second : nullptr;
}

}  // namespace zelk::store
