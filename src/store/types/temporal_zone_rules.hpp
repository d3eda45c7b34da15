// The offsets of one time zone over time, loaded once from the zone library
// and read without locks afterwards: the listed transitions, then the zone
// file's POSIX rule after the last of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "store/types/temporal_posix_tz.hpp"

namespace zelk::store {

// The instants the zone data is defined for; offsets outside are those at the
// nearer end: -9999-01-03T02:00:00Z and 9999-12-30T22:00:00Z.
inline constexpr std::int64_t kZoneMinInstant = -377705023200;
inline constexpr std::int64_t kZoneMaxInstant = 253402207200;

// How a wall-clock reading maps to offsets in a zone.
struct LocalResolution {
  enum class Kind : std::uint8_t {
    Unique,  // one offset: `before` == `after`
    Gap,     // the reading was skipped: offsets before and after the change
    Fold,    // the reading occurs twice: `before` is the earlier instant's
  };
  Kind kind;
  std::int32_t before;
  std::int32_t after;
  bool operator==(const LocalResolution&) const = default;
};

class ZoneRules {
 public:
  // A zone with a fixed offset of zero.
  ZoneRules() = default;
  // `offsets` has one more entry than `transitions`: offsets[0] holds before
  // transitions[0], offsets[i + 1] from transitions[i] on. `tail`, when given,
  // decides every instant after `tail_from` (the file's last transition).
  ZoneRules(std::vector<std::int64_t> transitions, std::vector<std::int32_t> offsets,
            std::optional<PosixTz> tail, std::int64_t tail_from);

  // Loads the named zone: transitions from the zone library, the POSIX rule
  // from the end of its zone file. Absent when the library lacks the zone.
  static std::optional<ZoneRules> load(std::string_view name);

  // The POSIX rule on the last line of the named zone file (version 2 and
  // later), which governs the instants after its last transition.
  static std::optional<PosixTz> read_file_rule(std::string_view name);

  // Offset at an instant, clamped into [kZoneMinInstant, kZoneMaxInstant].
  std::int32_t offset_at(std::int64_t epoch_seconds) const;
  // A wall-clock reading as seconds since 1970-01-01T00:00 on that clock.
  LocalResolution resolve_local(std::int64_t local_seconds) const;

 private:
  std::int32_t raw_offset_at(std::int64_t epoch_seconds) const;
  // Appends the rule's changes up to 2101 to the listed ones, so that the
  // common years are answered by the table alone.
  void extend_with_rule();

  std::vector<std::int64_t> transitions_;
  std::vector<std::int32_t> offsets_{0};
  std::optional<PosixTz> tail_;
  std::int64_t tail_from_ = 0;
};

}  // namespace zelk::store
