/*
 * Keeps plans in a hash map from query text to slot, where capacity is counted in plans and
 * eviction works on whole slots. Lookups and inserts draw a tick from one counter under the mutex,
 * and the slot with the lowest tick goes first. A remembered pointer to the last hit short-cuts
 * the map, so it must be cleared before a slot is erased.
 */
#include "database/plan_cache.hpp"

#include <functional>

#include "ast/document.hpp"
#include "compiler/plan/physical_op.hpp"

namespace zelk::database {

// Hashing a view lets the map be searched by string_view without building a std::string key.
std::size_t TextHash::operator()(std::string_view text) const noexcept {
  return std::hash<std::string_view>{}(text);
}

bool evict_oldest(PlanCacheSlots& slots, std::size_t& plan_count,
                  std::optional<std::string_view> spare) {
  if (slots.empty()) return false;
  auto chosen = slots.end();
  for (auto it = slots.begin(); it != slots.end(); ++it) {
    if (spare && it->first == *spare) continue;
    if (chosen == slots.end() || it->second.last_used < chosen->second.last_used) chosen = it;
  }
  if (chosen == slots.end()) return false;
  const std::size_t removed = chosen->second.plans.size();
  // A slot with two plans lowers the count by two, so one eviction can free more room than was
  // asked for.
  plan_count = plan_count > removed ? plan_count - removed : 0;
  slots.erase(chosen);
  return true;
}

PlanCache::PlanCache(std::size_t capacity) : capacity_(capacity) { slots_.reserve(capacity); }

PlanCacheSlots::value_type* PlanCache::find_slot(std::string_view text) {
  if (last_hit_ != nullptr && last_hit_->first == text) return last_hit_;
  auto it = slots_.find(text);
  return it != slots_.end() ? &*it : nullptr;
}

std::optional<SharedPlan> PlanCache::get(std::string_view text, std::uint64_t version) {
  std::lock_guard lock(mutex_);
  return get_locked(text, version);
}

std::optional<std::optional<SharedPlan>> PlanCache::try_get(std::string_view text,
                                                            std::uint64_t version) {
  // The outer optional is empty when the mutex is busy; a miss is an engaged outer optional around
  // an empty inner one. A busy call leaves the tick unchanged.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return std::nullopt;
  return get_locked(text, version);
}

std::optional<SharedPlan> PlanCache::get_locked(std::string_view text, std::uint64_t version) {
  const std::uint64_t tick = ++tick_;
  auto* it = find_slot(text);
  if (it == nullptr) return std::nullopt;
  for (const auto& [plan, plan_version] : it->second.plans) {
    if (plan_version == version) {
      it->second.last_used = tick;
      last_hit_ = it;
      return plan;
    }
  }
  // The text may be known with other versions only. That is a miss as well, and the slot keeps its
  // old tick.
  return std::nullopt;
}

SharedDocument PlanCache::document(std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto it = slots_.find(text);
  if (it == slots_.end()) return nullptr;
  return it->second.document;
}

void PlanCache::insert_with_document(std::string_view text, std::uint64_t version,
                                     SharedDocument document, SharedPlan plan) {
  std::lock_guard lock(mutex_);
  if (capacity_ == 0) return;
  const std::uint64_t tick = ++tick_;
  auto* it = find_slot(text);
  if (it != nullptr) {
    PlanCacheSlot& slot = it->second;
    slot.last_used = tick;
    if (!slot.document) slot.document = std::move(document);
    for (auto& entry : slot.plans) {
      if (entry.second == version) {
        entry.first = std::move(plan);
        return;
      }
    }
    if (slot.plans.size() < 2) {
      slot.plans.emplace_back(std::move(plan), version);
      ++plan_count_;
      while (plan_count_ > capacity_) {
        // evict_oldest knows nothing of last_hit_, and find_slot would read through a dangling
        // pointer if the erased slot were the remembered one.
        last_hit_ = nullptr;
        if (!evict_oldest(slots_, plan_count_, text)) break;
      }
      return;
    }
    auto oldest = slot.plans.begin();
    for (auto p = slot.plans.begin(); p != slot.plans.end(); ++p) {
      if (p->second < oldest->second) oldest = p;
    }
    // With versions 5 and 7 held, version 8 or 6 replaces 5, while version 4 is dropped. The
    // number of plans stays the same, so plan_count_ is not touched.
    if (version > oldest->second) *oldest = {std::move(plan), version};
    return;
  }
  // Room is made before the new slot exists, so the new text cannot be its own victim and needs no
  // sparing.
  while (plan_count_ >= capacity_) {
    last_hit_ = nullptr;
    if (!evict_oldest(slots_, plan_count_, std::nullopt)) break;
  }
  PlanCacheSlot slot;
  slot.plans.emplace_back(std::move(plan), version);
  slot.document = std::move(document);
  slot.last_used = tick;
  slots_.emplace(std::string(text), std::move(slot));
  ++plan_count_;
}

std::size_t PlanCache::plan_count() const {
  std::lock_guard lock(mutex_);
  return plan_count_;
}

std::size_t PlanCache::slot_count() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::vector<std::uint64_t> PlanCache::versions(std::string_view text) const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint64_t> out;
  auto it = slots_.find(text);
  if (it != slots_.end()) {
    for (const auto& entry : it->second.plans) out.push_back(entry.second);
  }
  return out;
}

}  // namespace zelk::database
