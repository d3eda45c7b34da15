/*
 * Numbers the system's time zones and answers offset questions through those numbers. A name is
 * looked up in a sorted list, its position plus one becomes the id, and each later call on the id
 * goes back to the rules at that position. The name list is fixed once the registry is built,
 * which keeps ids valid for the life of the process. Rules are filled in per zone: readers check
 * an atomic slot and take the mutex only when it is still empty.
 */
#include "store/types/temporal_zone.hpp"

#include <date/tz.h>

#include <algorithm>

#include "util/debug_text.hpp"
#include "util/fork_guard.hpp"

namespace zelk::store {

namespace {

// Identifiers are 16 bits and 0 is reserved for "no zone".
constexpr std::size_t kMaxZones = 65534;

// The machine's own zone: never consulted, so not offered as a zone name.
constexpr std::string_view kMachineLocalZone = "localtime";

// Folds ASCII letters on both sides and compares bytes as unsigned, which matches the std::string
// order that folded_order_ is sorted by. A name that is a prefix of the other sorts first.
int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

ZoneRegistry::ZoneRegistry() {
  try {
    for (const date::time_zone& zone : date::get_tzdb().zones) {
      if (zone.name() != kMachineLocalZone) names_.push_back(zone.name());
    }
  } catch (const std::exception&) {
    // No zone database on this machine: no named zones.
    names_.clear();
  }
  std::sort(names_.begin(), names_.end());
  // unique drops only neighbouring duplicates, so it depends on the sort before it.
  names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
  if (names_.size() > kMaxZones) names_.resize(kMaxZones);

  folded_.reserve(names_.size());
  for (const auto& name : names_) folded_.push_back(util::ascii_lower(name));
  folded_order_.resize(names_.size());
  for (std::size_t i = 0; i < names_.size(); ++i) folded_order_[i] = static_cast<std::uint16_t>(i);
  // The stable sort keeps names that differ only in case in byte order, so a folded search always
  // lands on the same one.
  std::stable_sort(folded_order_.begin(), folded_order_.end(),
                   [this](std::uint16_t a, std::uint16_t b) { return folded_[a] < folded_[b]; });

  slots_ = std::make_unique<std::atomic<const ZoneRules*>[]>(names_.size());
  // Null marks a zone not loaded yet. Relaxed order is enough here, as no other thread can see the
  // registry before its construction ends.
  for (std::size_t i = 0; i < names_.size(); ++i) slots_[i].store(nullptr, std::memory_order_relaxed);
}

const ZoneRegistry& ZoneRegistry::instance() {
  // Never destroyed: zones may be read by threads still running at exit.
  static const ZoneRegistry* registry = [] {
    auto* made = new ZoneRegistry();
    // A mutex held by another thread at a fork stays locked in the child, so this one is
    // registered before any thread can take it.
    util::fork_guard::hold_across_fork(util::fork_guard::Order::TimeZones, "time zones", made->load_mutex_);
    return made;
  }();
  return *registry;
}

std::optional<std::size_t> ZoneRegistry::find(std::string_view name) const {
  auto exact = std::lower_bound(names_.begin(), names_.end(), name,
                                [](const std::string& a, std::string_view b) { return a < b; });
  if (exact != names_.end() && *exact == name) return static_cast<std::size_t>(exact - names_.begin());
  auto folded = std::lower_bound(folded_order_.begin(), folded_order_.end(), name,
                                 [this](std::uint16_t position, std::string_view b) {
                                   return compare_folded(folded_[position], b) < 0;
                                 });
  if (folded != folded_order_.end() && compare_folded(folded_[*folded], name) == 0) return *folded;
  return std::nullopt;
}

const ZoneRules& ZoneRegistry::load_rules(std::size_t position) const {
  std::lock_guard<std::mutex> lock(load_mutex_);
  // Another thread may have filled the slot while this one waited for the lock.
  if (const ZoneRules* loaded = slots_[position].load(std::memory_order_acquire)) return *loaded;
  auto rules = ZoneRules::load(names_[position]);
  // Each object has its own allocation, so references handed out stay valid when the vector grows.
  // A failed load is stored as fixed UTC and is not tried again.
  owned_.push_back(std::make_unique<const ZoneRules>(rules ? std::move(*rules) : ZoneRules()));
  const ZoneRules* filled = owned_.back().get();
  // Published last, with release order, so that a reader who sees the pointer also sees the
  // finished rules.
  slots_[position].store(filled, std::memory_order_release);
  return *filled;
}

std::optional<ZoneId> ZoneId::lookup(std::string_view name) {
  const ZoneRegistry& registry = ZoneRegistry::instance();
  auto position = registry.find(name);
  if (!position) return std::nullopt;
  registry.rules(*position);
  return ZoneId(static_cast<std::uint16_t>(*position + 1));
}

std::optional<ZoneId> ZoneId::from_id(std::uint16_t id) {
  // Ids run from 1 to the number of names: with three names, 1 to 3 are accepted.
  if (id == 0 || id > ZoneRegistry::instance().names().size()) return std::nullopt;
  return ZoneId(id);
}

std::string_view ZoneId::name() const { return ZoneRegistry::instance().names()[id_ - 1u]; }

std::int32_t ZoneId::offset_at(std::int64_t epoch_seconds) const {
  return ZoneRegistry::instance().rules(id_ - 1u).offset_at(epoch_seconds);
}

LocalResolution ZoneId::resolve_local(std::int64_t local_seconds) const {
  return ZoneRegistry::instance().rules(id_ - 1u).resolve_local(local_seconds);
}

std::string ZoneId::display() const { return std::string(name()); }

std::string ZoneId::debug() const { return "ZoneId(" + util::debug_quote(name()) + ")"; }

}  // namespace zelk::store
