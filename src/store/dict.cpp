#include "store/dict.hpp"

#include <algorithm>
#include <atomic>
#include <limits>

#include "util/held_alone.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

std::optional<std::uint32_t> NameDict::id_of(Name name) const noexcept {
  if (!inner_) return std::nullopt;
  const auto& names = inner_->names;
  if (names.size() > kLinearScanLimit) {
    auto it = inner_->ids.find(name);
    if (it == inner_->ids.end()) return std::nullopt;
    return it->second;
  }
  // Names are interned, so equal texts are the same Name.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> NameDict::id_of(std::string_view name) const noexcept {
  if (!inner_) return std::nullopt;
  const auto& names = inner_->names;
  if (names.size() > kLinearScanLimit) {
    auto it = inner_->ids.find(name);
    if (it == inner_->ids.end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].view() == name) return static_cast<std::uint32_t>(i);
  }
  return std::nullopt;
}

std::uint32_t NameDict::id_or_insert(Name name) {
  if (auto id = id_of(name)) return *id;
  Inner& inner = make_unique();
  check_invariant(inner.names.size() < std::numeric_limits<std::uint32_t>::max(),
                  "name dictionary is full");
  auto id = static_cast<std::uint32_t>(inner.names.size());
  // Room for the name first, so the map never holds a name the vector
  // lacks; the vector grows by doubling, so a dictionary of n names has
  // moved its names O(n) times in all, not once per name.
  if (inner.names.size() == inner.names.capacity()) {
    inner.names.reserve(std::max<std::size_t>(kLinearScanLimit, 2 * inner.names.capacity()));
  }
  inner.ids.emplace(name, id);
  inner.names.push_back(name);
  return id;
}

const Name& NameDict::name_of(std::uint32_t id) const {
  if (!inner_ || id >= inner_->names.size()) {
    throw InternalError("name id outside the dictionary");
  }
  return inner_->names[id];
}

std::span<const Name> NameDict::names() const noexcept {
  if (!inner_) return {};
  return inner_->names;
}

NameDict::Inner& NameDict::make_unique() {
  if (!inner_) {
    inner_ = std::make_shared<Inner>();
  } else if (!util::held_alone(inner_)) {
    inner_ = std::make_shared<Inner>(*inner_);
  }
  return *inner_;
}

}  // namespace zelk::store
