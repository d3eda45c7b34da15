// The POSIX TZ rule that a zone file carries after its last transition
// ("CET-1CEST,M3.5.0,M10.5.0/3"). The zone library stops at the file's last
// listed transition (2037 in the system data); this rule gives the offsets
// from there on, so a zone keeps its daylight-saving changes in 2040 and
// later.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelk::store {

class PosixTz {
 public:
  // A change of offset: from `at` (epoch seconds) on, the offset is `offset`.
  struct Transition {
    std::int64_t at;
    std::int32_t offset;
  };

  // Parses "std offset [dst [offset] [,start[/time],end[/time]]]"; absent for
  // a text that is not a valid rule.
  static std::optional<PosixTz> parse(std::string_view text);

  // Offset from UTC (seconds, east positive) at an instant.
  std::int32_t offset_at(std::int64_t epoch_seconds) const;

  bool has_dst() const { return has_dst_; }
  std::int32_t std_offset() const { return std_offset_; }

  // The two transitions of a calendar year, start of daylight saving first;
  // nothing for a rule without daylight saving. Returns the count written.
  int transitions_in_year(std::int64_t year, Transition out[2]) const;

 private:
  struct DayRule {
    enum class Kind : std::uint8_t { JulianNoLeap, ZeroBased, MonthWeekDay };
    Kind kind = Kind::MonthWeekDay;
    std::int32_t day = 0;      // Jn: 1..365; n: 0..365; Mm.w.d: weekday 0 (Sunday)..6
    std::int32_t month = 0;    // Mm.w.d only
    std::int32_t week = 0;     // Mm.w.d only, 5 = the last
    std::int32_t time = 7200;  // local seconds after midnight, -167h..167h
  };

  std::int64_t epoch_day_of(const DayRule& rule, std::int64_t year) const;

  std::int32_t std_offset_ = 0;
  std::int32_t dst_offset_ = 0;
  bool has_dst_ = false;
  DayRule start_;
  DayRule end_;
};

}  // namespace zelk::store
