// ZoneId: a named time zone, as a 16-bit index into the process-wide
// ZoneRegistry (one plus the position of its name). Every ZoneId comes from
// ZoneId::lookup, so it always names a registry entry; 0 is never an id, so
// an absent zone can be stored as 0.
//
// The registry holds the sorted names of every zone of the system's zone
// database and, per name, the zone's rules, loaded on first use and kept for
// the life of the process. It is built on first use under a once-only guard;
// afterwards all threads read it without locking.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/types/temporal_zone_rules.hpp"

namespace zelk::store {

class ZoneId {
 public:
  // The zone of that name: exact first, then ignoring the case of ASCII
  // letters; absent when the zone database has no such zone. Loads the
  // zone's rules on first use.
  static std::optional<ZoneId> lookup(std::string_view name);
  // The zone with that id, if the registry has it.
  static std::optional<ZoneId> from_id(std::uint16_t id);

  std::uint16_t id() const { return id_; }
  // The registry's name of the zone ("Europe/Paris").
  std::string_view name() const;
  // The zone's offset from UTC in seconds (east positive) at an instant;
  // instants outside the supported range read the offset at its nearer end.
  std::int32_t offset_at(std::int64_t epoch_seconds) const;
  // How a wall-clock reading (seconds since 1970-01-01T00:00 on that clock)
  // maps to offsets: one, a gap or a fold.
  LocalResolution resolve_local(std::int64_t local_seconds) const;

  std::string display() const;  // the name
  std::string debug() const;    // ZoneId("Europe/Paris")

  bool operator==(const ZoneId&) const = default;

 private:
  explicit ZoneId(std::uint16_t id) : id_(id) {}
  std::uint16_t id_;
};

class ZoneRegistry {
 public:
  static const ZoneRegistry& instance();

  // Every zone name, sorted by bytes, at most 65534.
  const std::vector<std::string>& names() const { return names_; }
  // Position of the name: exact, else ignoring ASCII case.
  std::optional<std::size_t> find(std::string_view name) const;
  // The rules of the zone at a position, loading them on first use; a zone
  // whose rules cannot be loaded behaves as UTC.
  const ZoneRules& rules(std::size_t position) const {
    const ZoneRules* loaded = slots_[position].load(std::memory_order_acquire);
    return loaded ? *loaded : load_rules(position);
  }

  ZoneRegistry(const ZoneRegistry&) = delete;
  ZoneRegistry& operator=(const ZoneRegistry&) = delete;

 private:
  ZoneRegistry();
  const ZoneRules& load_rules(std::size_t position) const;

  std::vector<std::string> names_;
  std::vector<std::string> folded_;          // names_ with ASCII letters lower-cased
  std::vector<std::uint16_t> folded_order_;  // positions sorted by folded_ name
  std::unique_ptr<std::atomic<const ZoneRules*>[]> slots_;
  mutable std::vector<std::unique_ptr<const ZoneRules>> owned_;
  mutable std::mutex load_mutex_;
};

}  // namespace zelk::store
