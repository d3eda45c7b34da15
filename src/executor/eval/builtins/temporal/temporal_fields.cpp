// Given (the components of a temporal map), apply_fields and the map form of
// the temporal casts.
#include <limits>
#include <utility>

#include "executor/eval/builtins/temporal/temporal_build.hpp"

namespace zelk::executor::builtins::temporal_build {
namespace {

// Indexed by the numeric value of Key, so the order must follow the enum exactly; the folded table
// and kKeyRules below depend on the same order.
constexpr std::array<std::string_view, kKeyCount> kKeyNames{
    "year",   "month",  "day",         "week",        "dayOfWeek",  "ordinalDay", "quarter",
    "dayOfQuarter", "hour", "minute",   "second",      "millisecond", "microsecond",
    "nanosecond", "timezone", "date",  "time",        "datetime",   "epochSeconds", "epochMillis"};

// The kinds a key is a component of, one bit per TemporalKind.
constexpr std::uint8_t bit(TemporalKind kind) { return std::uint8_t(1u << static_cast<unsigned>(kind)); }
constexpr std::uint8_t kDateKinds =
    bit(TemporalKind::Date) | bit(TemporalKind::DateTime) | bit(TemporalKind::LocalDateTime);
// Date is left out, so collect refuses a key such as `hour` in a map meant for a Date.
constexpr std::uint8_t kTimeKinds = bit(TemporalKind::Time) | bit(TemporalKind::LocalTime) |
                                    bit(TemporalKind::DateTime) | bit(TemporalKind::LocalDateTime);

struct KeyRule {
  std::uint8_t kinds;
  bool whole_value;  // date, time, datetime, epoch: never in component-only mode
};

// Rows are matched to keys by position alone. A row out of place would apply one key's rule to
// another without a compile error.
constexpr std::array<KeyRule, kKeyCount> kKeyRules{{
    {kDateKinds, false},  // year
    {kDateKinds, false},  // month
    {kDateKinds, false},  // day
    {kDateKinds, false},  // week
    {kDateKinds, false},  // dayOfWeek
    {kDateKinds, false},  // ordinalDay
    {kDateKinds, false},  // quarter
    {kDateKinds, false},  // dayOfQuarter
    {kTimeKinds, false},  // hour
    {kTimeKinds, false},  // minute
    {kTimeKinds, false},  // second
    {kTimeKinds, false},  // millisecond
    {kTimeKinds, false},  // microsecond
    {kTimeKinds, false},  // nanosecond
    {std::uint8_t(bit(TemporalKind::Time) | bit(TemporalKind::DateTime)), false},  // timezone
    {kDateKinds, true},                                                           // date
    {kTimeKinds, true},                                                           // time
    {std::uint8_t(bit(TemporalKind::DateTime) | bit(TemporalKind::LocalDateTime)), true},  // datetime
    {bit(TemporalKind::DateTime), true},  // epochSeconds
    {bit(TemporalKind::DateTime), true},  // epochMillis
}};

// The key names in lower case, for matching keys in any ASCII letter case.
constexpr std::array<std::string_view, kKeyCount> kFoldedKeyNames{
    "year",   "month",  "day",         "week",        "dayofweek",  "ordinalday", "quarter",
    "dayofquarter", "hour", "minute",   "second",      "millisecond", "microsecond",
    "nanosecond", "timezone", "date",  "time",        "datetime",   "epochseconds", "epochmillis"};

// The index of a key written in any ASCII letter case; kKeyCount for none.
std::size_t find_key(std::string_view key) noexcept {
  // Twelve characters is the length of the longest names, "dayofquarter" and "epochseconds".
  // Longer keys cannot match and are turned away before the loop writes to the buffer; a longer
  // key name would need a larger buffer.
  std::array<char, 12> folded;
  if (key.empty() || key.size() > folded.size()) return kKeyCount;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char c = key[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    folded[i] = c;
  }
  // The buffer is not initialized, so the view covers only the characters just written.
  const std::string_view lower(folded.data(), key.size());
  for (std::size_t k = 0; k < kKeyCount; ++k) {
    const std::string_view name = kFoldedKeyNames[k];
    // The size and first character are compared first as a cheap filter. Reading name[0] is valid
    // because the sizes are equal and the key is not empty.
    if (name.size() == lower.size() && name[0] == lower[0] && name == lower) return k;
  }
  return kKeyCount;
}

// Messages use the spelling from key_name, not the letter case that the map used.
std::unexpected<std::string> cannot_combine(Key a, Key b) {
  return std::unexpected("cannot combine `" + std::string(key_name(a)) + "` with `" +
                         std::string(key_name(b)) + "`");
}

std::unexpected<std::string> needs(Key a, Key b) {
  return std::unexpected("`" + std::string(key_name(a)) + "` needs `" + std::string(key_name(b)) + "`");
}

std::unexpected<std::string> not_an_integer(Key key, const ZelkValue& value) {
  return std::unexpected("`" + std::string(key_name(key)) + "` must be an integer, got " +
                         type_name(value));
}

// The u32 of a key, or `fallback` when the key is absent.
std::expected<std::uint32_t, std::string> u32_or(const Given& given, Key key, std::uint32_t fallback) {
  auto v = given.u32(key);
  // The outer layer carries a wrong type or range and is passed on; only an absent key, the empty
  // inner optional, takes the fallback.
  if (!v) return std::unexpected(std::move(v.error()));
  return v->value_or(fallback);
}

// None only marks that no form has been chosen yet; build_date turns it into Calendar before it
// reads the year.
enum class DateForm : std::uint8_t { None, Calendar, Week, Ordinal, Quarter };

// The date of the parts after the date components; the parts' own date is
// the base that absent components default to.
std::expected<ZelkDate, std::string> build_date(const Given& given, const Parts& parts) {
  // Without a base, base_date is all zeros and must not be used. Every read of it below is guarded
  // by `base`; the quarter formula, for one, would wrap around on month 0.
  const bool base = parts.has_date;
  const ZelkDate base_date = parts.date();

  // The form of the date, refusing components of two forms.
  std::optional<Key> c;
  // Remembers one calendar key, month before day, to name in a conflict message and to mark the
  // Calendar form.
  if (given.has(Key::Month)) {
    c = Key::Month;
  } else if (given.has(Key::Day)) {
    c = Key::Day;
  }
  DateForm form = DateForm::None;
  Key form_key = Key::Month;
  // The first week key present settles the form and the second is then skipped. With week,
  // dayOfWeek and month all given, the message is "cannot combine `week` with `month`".
  for (const Key week_key : {Key::Week, Key::DayOfWeek}) {
    if (form != DateForm::None || !given.has(week_key)) continue;
    if (c) return cannot_combine(week_key, *c);
    if (given.has(Key::OrdinalDay)) return cannot_combine(Key::OrdinalDay, week_key);
    form = DateForm::Week;
    form_key = week_key;
  }
  // A clash with the week keys was already refused in the loop, so only the calendar keys remain
  // to be checked.
  if (form == DateForm::None && given.has(Key::OrdinalDay)) {
    if (c) return cannot_combine(Key::OrdinalDay, *c);
    form = DateForm::Ordinal;
    form_key = Key::OrdinalDay;
  }
  if (form == DateForm::None && c) {
    form = DateForm::Calendar;
    form_key = *c;
  }
  const std::optional<Key> q = given.has(Key::Quarter)        ? std::optional(Key::Quarter)
                               : given.has(Key::DayOfQuarter) ? std::optional(Key::DayOfQuarter)
                                                              : std::nullopt;
  if (q) {
    // form_key names the component that fixed the form: quarter with month gives "cannot combine
    // `quarter` with `month`".
    if (form != DateForm::None) return cannot_combine(*q, form_key);
    form = DateForm::Quarter;
  }
  // With no form key at all, the calendar path keeps the base's month and day, or falls back to 1
  // January.
  if (form == DateForm::None) form = DateForm::Calendar;

  std::int32_t year = 0;
  if (const ZelkValue* y = given.get(Key::Year)) {
    // The year is read as a signed integer, not through u32, so negative years are accepted down
    // to the 32-bit limit.
    if (!y->is_int()) return not_an_integer(Key::Year, *y);
    const std::int64_t v = y->as_int();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
      return std::unexpected("`year` out of range: " + std::to_string(v));
    }
    year = static_cast<std::int32_t>(v);
  } else if (base) {
    // The ISO week year can differ from the calendar year. 2024-12-30 lies in week 1 of 2025, so
    // dayOfWeek 3 on that base gives 2025-01-01; pairing week 1 with 2024 would land about a year
    // too early.
    year = form == DateForm::Week ? base_date.iso_week().year : base_date.year;
  } else {
    return std::unexpected(std::string("`year` is required"));
  }

  switch (form) {
    case DateForm::Week: {
      // A base supplies the missing week; without one, a day of the week alone does not determine
      // a date. A week alone is enough, since the day then defaults to 1.
      if (!base && given.has(Key::DayOfWeek) && !given.has(Key::Week)) {
        return needs(Key::DayOfWeek, Key::Week);
      }
      auto week = u32_or(given, Key::Week, base ? base_date.iso_week().week : 1);
      if (!week) return std::unexpected(std::move(week.error()));
      auto dow = u32_or(given, Key::DayOfWeek, base ? base_date.day_of_week() : 1);
      if (!dow) return std::unexpected(std::move(dow.error()));
      return ZelkDate::from_iso_week(year, *week, *dow);
    }
    case DateForm::Ordinal: {
      // This form is chosen only when ordinalDay is present, so the fallback is not reached.
      auto ordinal = u32_or(given, Key::OrdinalDay, 1);
      if (!ordinal) return std::unexpected(std::move(ordinal.error()));
      return ZelkDate::from_ordinal(year, *ordinal);
    }
    case DateForm::Quarter: {
      if (!base && given.has(Key::DayOfQuarter) && !given.has(Key::Quarter)) {
        return needs(Key::DayOfQuarter, Key::Quarter);
      }
      // Integer division maps months to quarters: month 8 gives 7 / 3 + 1 = 3. An absent
      // dayOfQuarter keeps the base's position, so 20 August, day 51 of its quarter, with quarter
      // 1 becomes 20 February.
      auto quarter = u32_or(given, Key::Quarter, base ? (base_date.month - 1) / 3 + 1 : 1);
      if (!quarter) return std::unexpected(std::move(quarter.error()));
      auto doq = u32_or(given, Key::DayOfQuarter, base ? base_date.day_of_quarter() : 1);
      if (!doq) return std::unexpected(std::move(doq.error()));
      return ZelkDate::from_quarter(year, *quarter, *doq);
    }
    case DateForm::None:
    case DateForm::Calendar:
      break;
  }
  if (!base && given.has(Key::Day) && !given.has(Key::Month)) return needs(Key::Day, Key::Month);
  auto month = u32_or(given, Key::Month, base ? base_date.month : 1);
  if (!month) return std::unexpected(std::move(month.error()));
  auto day = u32_or(given, Key::Day, base ? base_date.day : 1);
  if (!day) return std::unexpected(std::move(day.error()));
  // A day taken from the base is not clamped to the new month: base 31 January with month 2 asks
  // create for 31 February.
  return ZelkDate::create(year, *month, *day);
}

// The time components applied to the parts.
std::expected<void, std::string> apply_time(const Given& given, Parts& parts, TemporalKind kind,
                                            bool add_base_nanos) {
  const bool base = parts.has_time;
  // Without a base time, components must be given without gaps from the hour down, so hour with
  // second but no minute is refused. With a base, the gaps are filled from it.
  if (!base) {
    if (given.has(Key::Minute) && !given.has(Key::Hour)) return needs(Key::Minute, Key::Hour);
    if (given.has(Key::Second) && !given.has(Key::Minute)) return needs(Key::Second, Key::Minute);
    for (const Key sub : {Key::Millisecond, Key::Microsecond, Key::Nanosecond}) {
      if (given.has(sub)) {
        if (!given.has(Key::Second)) return needs(sub, Key::Second);
        // The sub-second keys all need the same key, so checking the first one present is enough.
        break;
      }
    }
    // Only the pure time kinds insist on an hour; a date-time without one starts at midnight.
    if ((kind == TemporalKind::Time || kind == TemporalKind::LocalTime) && !given.has(Key::Hour)) {
      return std::unexpected(std::string("`hour` is required"));
    }
  }
  // Only the u32 range is checked here. An hour of 25 passes and is left to the range check in
  // Parts::build.
  auto hour = u32_or(given, Key::Hour, base ? parts.hour : 0);
  if (!hour) return std::unexpected(std::move(hour.error()));
  auto minute = u32_or(given, Key::Minute, base ? parts.minute : 0);
  if (!minute) return std::unexpected(std::move(minute.error()));
  auto second = u32_or(given, Key::Second, base ? parts.second : 0);
  if (!second) return std::unexpected(std::move(second.error()));
  const std::uint32_t base_nanos = base ? parts.nanosecond : 0;
  std::uint32_t nanosecond = base_nanos;
  // One sub-second key makes the absent ones count as zero instead of coming from the base. With
  // base nanosecond 123456789 and millisecond 5, the result is 5000000, or 128456789 when
  // add_base_nanos is set.
  if (given.has(Key::Millisecond) || given.has(Key::Microsecond) || given.has(Key::Nanosecond)) {
    auto ms = u32_or(given, Key::Millisecond, 0);
    if (!ms) return std::unexpected(std::move(ms.error()));
    auto us = u32_or(given, Key::Microsecond, 0);
    if (!us) return std::unexpected(std::move(us.error()));
    auto ns = u32_or(given, Key::Nanosecond, 0);
    if (!ns) return std::unexpected(std::move(ns.error()));
    // The sum needs 64 bits: the largest u32 millisecond count times 1000000 is about 4.3e15, far
    // beyond 32 bits but well within 64.
    std::uint64_t total = std::uint64_t{*ms} * 1000000 + std::uint64_t{*us} * 1000 + *ns;
    if (add_base_nanos) total += base_nanos;
    // An excess is refused, not carried into the seconds: millisecond 999 with microsecond 1500
    // adds up to 1000500000 and fails, while microsecond 1500 alone is accepted.
    if (total > 999999999) {
      return std::unexpected("sub-second components add up to " + std::to_string(total) + "ns");
    }
    nanosecond = static_cast<std::uint32_t>(total);
  }
  // The parts are written only after every component has passed, so a failure leaves them as they
  // were.
  parts.has_time = true;
  parts.hour = *hour;
  parts.minute = *minute;
  parts.second = *second;
  parts.nanosecond = nanosecond;
  return {};
}

// The epoch form of a DATETIME map: epochSeconds (with an optional
// nanosecond) or epochMillis, and an optional timezone.
std::expected<ZelkValue, std::string> from_epoch_keys(const Given& given) {
  const bool seconds = given.has(Key::EpochSeconds);
  const Key epoch_key = seconds ? Key::EpochSeconds : Key::EpochMillis;
  // The loop counts on Key listing year to nanosecond first and in order. For epochSeconds it
  // stops at microsecond, because nanosecond may accompany that key.
  const Key last_component = seconds ? Key::Microsecond : Key::Nanosecond;
  for (std::size_t k = 0; k <= static_cast<std::size_t>(last_component); ++k) {
    if (given.has(static_cast<Key>(k))) return cannot_combine(static_cast<Key>(k), epoch_key);
  }
  for (const Key k : {Key::Date, Key::Time, Key::Datetime}) {
    if (given.has(k)) return cannot_combine(k, epoch_key);
  }
  // When both epoch keys are given, epochSeconds was chosen above, so the clash is caught here.
  if (seconds && given.has(Key::EpochMillis)) return cannot_combine(Key::EpochMillis, epoch_key);

  const ZelkValue& epoch = *given.get(epoch_key);
  if (!epoch.is_int()) return not_an_integer(epoch_key, epoch);
  i128 nanos = 0;
  if (seconds) {
    // The 128-bit product cannot overflow for any 64-bit second count.
    nanos = static_cast<i128>(epoch.as_int()) * kNanosPerSecond;
    if (const ZelkValue* ns = given.get(Key::Nanosecond)) {
      if (!ns->is_int()) return not_an_integer(Key::Nanosecond, *ns);
      // Here the nanosecond is a signed 64-bit offset, not a field limited to one second:
      // epochSeconds 10 with nanosecond -1 gives 9999999999 nanoseconds.
      nanos += ns->as_int();
    }
  } else {
    nanos = static_cast<i128>(epoch.as_int()) * 1000000;
  }
  auto dt = datetime_from_instant(nanos);
  if (!dt) return std::unexpected(std::move(dt.error()));
  if (const ZelkValue* tz = given.get(Key::Timezone)) {
    auto spec = parse_zone(*tz);
    if (!spec) return std::unexpected(std::move(spec.error()));
    auto moved = spec->zone ? dt->to_zone(*spec->zone) : dt->to_offset(spec->offset_seconds);
    if (!moved) return std::unexpected(std::string("datetime out of range"));
    return ZelkValue(std::move(*moved));
  }
  return ZelkValue(std::move(*dt));
}

}  // namespace

std::string_view key_name(Key key) noexcept { return kKeyNames[static_cast<std::size_t>(key)]; }

std::expected<Given, std::string> Given::collect(const ValueMap& map, TemporalKind kind,
                                                 bool component_only) {
  Given given;
  // The entries are bound by reference because the slots keep the addresses of the map's own
  // values; a copy would leave them dangling.
  for (const auto& [key, value] : map) {
    const std::size_t index = find_key(key);
    if (index == kKeyCount) return std::unexpected("unknown key `" + key + "`");
    const KeyRule rule = kKeyRules[index];
    // The rule is tested before the Null check, so a key that does not belong to the kind is
    // refused even when it holds Null.
    if ((rule.kinds & bit(kind)) == 0 || (component_only && rule.whole_value)) {
      return std::unexpected("`" + key + "` is not a component of " + std::string(kind_name(kind)));
    }
    // A Null leaves the slot as it is (absent, or an earlier spelling's value).
    if (!value.is_null()) given.slots[index] = &value;
  }
  return given;
}

std::expected<std::optional<Parts>, std::string> Given::temporal(Key key) const {
  const ZelkValue* value = get(key);
  if (value == nullptr) return std::nullopt;
  if (auto parts = Parts::of(*value)) return parts;
  return std::unexpected("`" + std::string(key_name(key)) + "` must be a temporal value, got " +
                         type_name(*value));
}

std::expected<std::optional<std::uint32_t>, std::string> Given::u32(Key key) const {
  const ZelkValue* value = get(key);
  if (value == nullptr) return std::nullopt;
  if (!value->is_int()) return not_an_integer(key, *value);
  const std::int64_t v = value->as_int();
  // The range is checked before the narrowing cast, which would otherwise turn -1 into 4294967295.
  if (v < 0 || v > 4294967295) {
    return std::unexpected("`" + std::string(key_name(key)) + "` out of range: " + std::to_string(v));
  }
  return static_cast<std::uint32_t>(v);
}

std::expected<ZelkValue, std::string> apply_fields(const Given& given, Parts parts,
                                                   TemporalKind kind, bool add_base_nanos) {
  if (kind == TemporalKind::Date || kind == TemporalKind::DateTime ||
      kind == TemporalKind::LocalDateTime) {
    // This runs even when no date component was given, so a LocalDateTime map holding only an hour
    // fails with "`year` is required" unless the parts carry a date.
    auto date = build_date(given, parts);
    if (!date) return std::unexpected(std::move(date.error()));
    parts.set_date(*date);
    if (kind == TemporalKind::Date) return parts.build(kind);
  }
  if (auto applied = apply_time(given, parts, kind, add_base_nanos); !applied) {
    return std::unexpected(std::move(applied.error()));
  }
  return parts.build(kind);
}

std::expected<ZelkValue, std::string> from_map(const ValueMap& map, TemporalKind kind) {
  auto collected = Given::collect(map, kind, false);
  if (!collected) return std::unexpected(std::move(collected.error()));
  const Given& given = *collected;
  // Epoch maps leave here because the epoch fixes the whole instant; from_epoch_keys refuses the
  // other components and handles the timezone itself.
  if (given.has(Key::EpochSeconds) || given.has(Key::EpochMillis)) return from_epoch_keys(given);

  Parts parts;
  if (given.has(Key::Datetime)) {
    if (given.has(Key::Date)) return cannot_combine(Key::Date, Key::Datetime);
    if (given.has(Key::Time)) return cannot_combine(Key::Time, Key::Datetime);
    auto dt = given.temporal(Key::Datetime);
    if (!dt) return std::unexpected(std::move(dt.error()));
    // The inner optional is filled because has() was true. Any temporal value is accepted here, so
    // a Date simply supplies a base date and no time.
    parts = **dt;
  }
  if (given.has(Key::Date)) {
    auto d = given.temporal(Key::Date);
    if (!d) return std::unexpected(std::move(d.error()));
    if (!(*d)->has_date) return std::unexpected(std::string("`date` must have a date"));
    // Only the date is taken; the time, offset and zone of a date-time given under `date` are
    // ignored.
    parts.set_date((*d)->date());
  }
  if (given.has(Key::Time)) {
    auto t = given.temporal(Key::Time);
    if (!t) return std::unexpected(std::move(t.error()));
    const Parts& time = **t;
    if (!time.has_time) return std::unexpected(std::string("`time` must have a time"));
    parts.has_time = true;
    parts.hour = time.hour;
    parts.minute = time.minute;
    parts.second = time.second;
    parts.nanosecond = time.nanosecond;
    // The offset comes along with the time, but a named zone does not.
    if (time.has_offset) {
      parts.has_offset = true;
      parts.offset_seconds = time.offset_seconds;
    }
  }
  // The zone must be applied before the single fields. For time 12:00+00:00, timezone +02:00 and
  // hour 9, the reading first moves to 14:00 and the hour then makes it 09:00+02:00. In the
  // opposite order the 9 would be shifted to 11.
  if (const ZelkValue* tz = given.get(Key::Timezone)) {
    auto spec = parse_zone(*tz);
    if (!spec) return std::unexpected(std::move(spec.error()));
    if (auto moved = parts.set_zone(*spec); !moved) return std::unexpected(std::move(moved.error()));
  }
  return apply_fields(given, std::move(parts), kind, false);
}

}  // namespace zelk::executor::builtins::temporal_build
