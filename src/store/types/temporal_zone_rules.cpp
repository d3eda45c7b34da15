/*
 * Builds a table of one zone's offset changes and reads it in both directions: from an instant to
 * its offset, and from a wall-clock reading to the offsets that fit it. Loading walks the
 * library's periods, then adds the rule from the end of the zone file, and the constructor writes
 * that rule's changes into the table up to 2101. Instants up to tail_from_ are answered by the
 * table, later ones by the rule if there is one. Throughout, offsets_ must stay one entry longer
 * than transitions_.
 */
#include "store/types/temporal_zone_rules.hpp"

#include <date/tz.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "store/types/temporal_calendar.hpp"

namespace zelk::store {

namespace {

// Where the zone library reads the system's zone files.
constexpr std::string_view kZoneInfoDir = "/usr/share/zoneinfo/";
// Zone files are a few kilobytes; anything far larger is not one.
constexpr std::streamsize kMaxZoneFileBytes = 1 << 20;
// Local readings are resolved against the transitions within this distance:
// more than any offset a zone has ever had.
constexpr std::int64_t kResolveWindow = 2 * 86400;

}  // namespace

std::optional<PosixTz> ZoneRules::read_file_rule(std::string_view name) {
  // Keeps the name from leading out of the zone directory.
  if (name.find("..") != std::string_view::npos) return std::nullopt;
  std::ifstream in(std::string(kZoneInfoDir) + std::string(name), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than the limit, so that a file over the limit shows up as a larger count.
  std::string data(static_cast<std::size_t>(kMaxZoneFileBytes) + 1, '\0');
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  const auto size = static_cast<std::size_t>(in.gcount());
  if (size > static_cast<std::size_t>(kMaxZoneFileBytes) || size < 6) return std::nullopt;
  data.resize(size);
  if (data.compare(0, 4, "TZif") != 0 || data[4] < '2' || data.back() != '\n') return std::nullopt;
  // Starts before the final newline to find the one that opens the last line. With size 100 and
  // that newline at 89, the rule is the 9 bytes from 90 to 98.
  const std::size_t start = data.rfind('\n', size - 2);
  if (start == std::string::npos) return std::nullopt;
  return PosixTz::parse(std::string_view(data).substr(start + 1, size - start - 2));
}

ZoneRules::ZoneRules(std::vector<std::int64_t> transitions, std::vector<std::int32_t> offsets,
                     std::optional<PosixTz> tail, std::int64_t tail_from)
    : transitions_(std::move(transitions)),
      offsets_(std::move(offsets)),
      tail_(std::move(tail)),
      tail_from_(tail_from) {
  extend_with_rule();
}

void ZoneRules::extend_with_rule() {
  constexpr std::int64_t kTableEnd = 4133980800;  // 2101-01-01T00:00:00Z
  if (!tail_ || !tail_->has_dst() || tail_from_ >= kTableEnd) return;
  // One year early, because a change can fall in different years in local time and in UTC; those
  // already covered are skipped below.
  const std::int64_t first_year = civil_from_epoch_days(floor_div(tail_from_, 86400)).year - 1;
  for (std::int64_t year = first_year; year <= 2101; ++year) {
    PosixTz::Transition pair[2] = {};
    tail_->transitions_in_year(year, pair);
    // The pair comes with the start of daylight saving first, which is the later one where summer
    // spans the new year. The table needs time order.
    if (pair[1].at < pair[0].at) std::swap(pair[0], pair[1]);
    for (const auto& change : pair) {
      if (change.at <= tail_from_ || change.at > kTableEnd) continue;
      if (!transitions_.empty() && transitions_.back() == change.at) {
        // Two changes at one instant (daylight saving all year): the later wins.
        offsets_.back() = change.offset;
        // If the overwritten offset now equals the one before it, nothing changes at that instant
        // and the entry goes. Offsets {0, 3600} overwritten with 0 shrink back to {0}.
        if (offsets_[offsets_.size() - 2] == change.offset) {
          transitions_.pop_back();
          offsets_.pop_back();
        }
        continue;
      }
      if (change.offset == offsets_.back()) continue;
      transitions_.push_back(change.at);
      offsets_.push_back(change.offset);
    }
  }
  // The table now holds the rule's changes up to here, so the rule itself is asked only for later
  // instants.
  tail_from_ = kTableEnd;
}

std::optional<ZoneRules> ZoneRules::load(std::string_view name) {
  using std::chrono::seconds;
  std::vector<std::int64_t> transitions;
  std::vector<std::int32_t> offsets;
  std::int64_t last_change = kZoneMinInstant;
  try {
    const date::time_zone* zone = date::locate_zone(name);
    // Walk the zone's periods from the start of the supported range to the
    // last listed transition, keeping only changes of the UTC offset.
    date::sys_info info = zone->get_info(date::sys_seconds{seconds{kZoneMinInstant}});
    offsets.push_back(static_cast<std::int32_t>(info.offset.count()));
    last_change = std::max(info.begin.time_since_epoch().count(), kZoneMinInstant);
    constexpr std::int64_t kScanEnd = 253402300800;  // 10000-01-01T00:00:00Z
    while (info.end.time_since_epoch().count() < kScanEnd) {
      const date::sys_seconds at = info.end;
      info = zone->get_info(at);
      if (info.begin != at) break;  // no progress: a malformed zone
      // Moves on even when the offset stays the same, because the rule takes over after the last
      // listed transition, not after the last change of offset.
      last_change = at.time_since_epoch().count();
      const auto offset = static_cast<std::int32_t>(info.offset.count());
      if (offset != offsets.back()) {
        transitions.push_back(last_change);
        offsets.push_back(offset);
      }
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return ZoneRules(std::move(transitions), std::move(offsets), read_file_rule(name), last_change);
}

std::int32_t ZoneRules::raw_offset_at(std::int64_t t) const {
  // Strictly later: at tail_from_ itself the table already holds the right entry.
  if (tail_ && t > tail_from_) return tail_->offset_at(t);
  // The number of transitions at or before t is the index into offsets_. With transitions {100,
  // 200}, t = 99 reads offsets_[0] and t = 100 reads offsets_[1].
  const auto it = std::upper_bound(transitions_.begin(), transitions_.end(), t);
  return offsets_[static_cast<std::size_t>(it - transitions_.begin())];
}

std::int32_t ZoneRules::offset_at(std::int64_t epoch_seconds) const {
  return raw_offset_at(std::clamp(epoch_seconds, kZoneMinInstant, kZoneMaxInstant));
}

LocalResolution ZoneRules::resolve_local(std::int64_t local) const {
  // The offset changes between lo and hi, in time order, as seen through
  // offset_at (so clamped to the supported range).
  const std::int64_t lo = local - kResolveWindow;
  const std::int64_t hi = local + kResolveWindow;
  PosixTz::Transition changes[24] = {};
  int count = 0;
  std::int32_t current = offset_at(lo);
  const std::int32_t first_offset = current;
  // Must be called in time order, since each change is compared with the offset left by the one
  // before.
  auto add = [&](std::int64_t at, std::int32_t offset) {
    if (at <= lo || at > hi || at <= kZoneMinInstant || at > kZoneMaxInstant) return;
    if (offset == current || count == 24) return;
    changes[count++] = {at, offset};
    current = offset;
  };
  {
    auto it = std::upper_bound(transitions_.begin(), transitions_.end(), lo);
    for (; it != transitions_.end() && *it <= hi; ++it) {
      if (tail_ && *it > tail_from_) break;
      add(*it, offsets_[static_cast<std::size_t>(it - transitions_.begin()) + 1]);
    }
  }
  if (tail_ && hi > tail_from_) {
    PosixTz::Transition rule[8] = {};
    int n = 0;
    const std::int64_t first_year = civil_from_epoch_days(floor_div(lo, 86400)).year - 1;
    const std::int64_t last_year = civil_from_epoch_days(floor_div(hi, 86400)).year + 1;
    // The four-day window touches at most two years, and one more on each side makes four years of
    // two changes, which fills the eight slots.
    for (std::int64_t y = first_year; y <= last_year && n <= 6; ++y) {
      n += tail_->transitions_in_year(y, rule + n);
    }
    std::stable_sort(rule, rule + n, [](const auto& a, const auto& b) { return a.at < b.at; });
    for (int i = 0; i < n; ++i) {
      if (rule[i].at > tail_from_) add(rule[i].at, rule[i].offset);
    }
  }

  // Interval j runs from changes[j - 1].at (lo for j = 0) to changes[j].at
  // with offset off(j); the reading is valid in it when local - off(j) lies
  // inside.
  auto offset_of = [&](int j) { return j == 0 ? first_offset : changes[j - 1].offset; };
  int valid_first = -1;
  int valid_last = -1;
  // Example with a change at 1000000 and the reading 1005000. Going from 3600 to 7200, the
  // candidate instants are 1001400, too late for the first interval, and 997800, too early for the
  // second, so none fits and the reading lies in a gap. Going from 7200 to 3600, the candidates
  // 997800 and 1001400 both fit, which makes a fold.
  for (int j = 0; j <= count; ++j) {
    const std::int64_t instant = local - offset_of(j);
    const bool after_start = j == 0 || instant >= changes[j - 1].at;
    const bool before_end = j == count || instant < changes[j].at;
    if (after_start && before_end) {
      if (valid_first < 0) valid_first = j;
      valid_last = j;
    }
  }
  if (valid_first >= 0 && valid_first == valid_last) {
    const std::int32_t offset = offset_of(valid_first);
    return {LocalResolution::Kind::Unique, offset, offset};
  }
  if (valid_first >= 0) {
    return {LocalResolution::Kind::Fold, offset_of(valid_first), offset_of(valid_last)};
  }
  for (int j = 1; j <= count; ++j) {
    const std::int64_t at = changes[j - 1].at;
    if (at + offset_of(j - 1) <= local && local < at + offset_of(j)) {
      return {LocalResolution::Kind::Gap, offset_of(j - 1), offset_of(j)};
    }
  }
  // No interval and no single gap holds the reading, so the window's first offset picks the
  // instant to read.
  const std::int32_t offset = offset_at(local - first_offset);
  return {LocalResolution::Kind::Unique, offset, offset};
}

}  // namespace zelk::store
