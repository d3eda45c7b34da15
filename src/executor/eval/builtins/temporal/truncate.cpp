/*
 * Cuts a temporal value down to a unit and rebuilds it, possibly as another kind. The value is
 * taken apart into Parts, its date and then its time are cut, and only then are the given
 * components laid over the result; in the reverse order the cut would wipe them out. Unit and kind
 * are checked against each other before the value is taken apart. Without components the parts are
 * built directly, otherwise a time zone is put in place first and apply_fields finishes the value.
 */
#include "executor/eval/builtins/temporal/truncate.hpp"

#include <array>
#include <utility>

#include "executor/eval/builtins/temporal/temporal_build.hpp"
#include "store/types/temporal_calendar.hpp"

namespace zelk::executor::builtins::temporal_build {
namespace {

// The units by level: 0..7 cut the date, 9..13 the time, day (8) both.
enum class Unit : std::uint8_t {
  Millennium,
  Century,
  Decade,
  Year,
  WeekYear,
  Quarter,
  Month,
  Week,
  Day,
  Hour,
  Minute,
  Second,
  Millisecond,
  Microsecond,
};

// The order must match Unit, since find_unit casts the index of the matching name to the enum.
constexpr std::array<std::string_view, 14> kUnitNames{
    "millennium", "century", "decade", "year",   "weekyear", "quarter",     "month",
    "week",       "day",     "hour",   "minute", "second",   "millisecond", "microsecond"};

std::optional<Unit> find_unit(std::string_view text) {
  // The longest names, millisecond and microsecond, have 11 letters, so longer text cannot match
  // and is turned away before it is copied.
  if (text.size() > 11) return std::nullopt;
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::size_t i = 0; i < kUnitNames.size(); ++i) {
    if (kUnitNames[i] == lower) return static_cast<Unit>(i);
  }
  return std::nullopt;
}

bool is_date_unit(Unit u) { return u <= Unit::Week; }
bool is_time_unit(Unit u) { return u >= Unit::Hour; }

// The year floored to a multiple of `step`, when that still fits a year.
std::expected<ZelkDate, std::string> first_of_year_multiple(std::int32_t year, std::int64_t step) {
  // Flooring goes toward earlier years below zero as well: with step 10, 1987 gives 1980 and -5
  // gives -10. The result can thus fall below the smallest year even when the input fits, hence
  // the check before narrowing.
  const std::int64_t floored = store::floor_div(year, step) * step;
  if (!store::year_fits(floored)) return std::unexpected(std::string("date out of range"));
  return ZelkDate{static_cast<std::int32_t>(floored), 1, 1};
}

std::expected<ZelkDate, std::string> truncate_date(const ZelkDate& d, Unit unit) {
  switch (unit) {
    case Unit::Millennium:
      return first_of_year_multiple(d.year, 1000);
    case Unit::Century:
      return first_of_year_multiple(d.year, 100);
    case Unit::Decade:
      return first_of_year_multiple(d.year, 10);
    case Unit::Year:
      return ZelkDate{d.year, 1, 1};
    case Unit::WeekYear:
      // The ISO week year can differ from the calendar year: 2021-01-01 lies in week 53 of 2020,
      // so it is cut to the Monday of week 1 of 2020, which is 2019-12-30.
      return ZelkDate::from_iso_week(d.iso_week().year, 1, 1);
    case Unit::Quarter:
      // Months 1 to 12 map to quarters 1 to 4: August gives (8 - 1) / 3 + 1 = 3, which starts on 1
      // July.
      return ZelkDate::from_quarter(d.year, (d.month - 1) / 3 + 1, 1);
    case Unit::Month:
      return ZelkDate{d.year, d.month, 1};
    case Unit::Week: {
      // Days of the week count from Monday as 1. Day 0, 1970-01-01, is a Thursday (4), so its
      // Monday is 0 - 4 + 1 = -3, or 1969-12-29.
      const std::int64_t monday = d.to_epoch_days() - d.day_of_week() + 1;
      if (monday < -kMaxDayNumber || monday > kMaxDayNumber) {
        return std::unexpected(std::string("date out of range"));
      }
      return ZelkDate::from_epoch_days(monday);
    }
    default:
      return d;
  }
}

void truncate_time(Parts& p, Unit unit) {
  // Day and the larger units leave nothing of the time.
  if (!is_time_unit(unit)) {
    p.hour = p.minute = p.second = p.nanosecond = 0;
  } else {
    switch (unit) {
      case Unit::Hour:
        // Each case falls through to clear the smaller fields too, so 10:45:30.5 cut to the hour
        // is 10:00:00.
        p.minute = 0;
        [[fallthrough]];
      case Unit::Minute:
        p.second = 0;
        [[fallthrough]];
      case Unit::Second:
        p.nanosecond = 0;
        break;
      case Unit::Millisecond:
        // Drops the digits below a millisecond: 123456789 becomes 123000000.
        p.nanosecond -= p.nanosecond % 1000000;
        break;
      case Unit::Microsecond:
        p.nanosecond -= p.nanosecond % 1000;
        break;
      default:
        break;
    }
  }
  // Marks the time as present even for a value that was a plain date, so that it can be built as a
  // date-time.
  p.has_time = true;
}

}  // namespace

std::expected<ZelkValue, std::string> truncate(std::string_view unit_text, const ZelkValue& value,
                                               const ValueMap* components,
                                               std::optional<TemporalKind> kind) {
  const std::optional<TemporalKind> own = kind_of(value);
  if (!kind) {
    if (!own) return std::unexpected("cannot truncate " + type_name(value));
    kind = own;
  }
  const std::optional<Unit> unit = find_unit(unit_text);
  if (!unit) return std::unexpected("unknown truncation unit `" + std::string(unit_text) + "`");
  const bool time_kind = *kind == TemporalKind::Time || *kind == TemporalKind::LocalTime;
  // Day belongs to neither group and so passes for every kind; a time cut to the day becomes
  // midnight.
  if ((is_time_unit(*unit) && *kind == TemporalKind::Date) || (is_date_unit(*unit) && time_kind)) {
    return std::unexpected("cannot truncate " + std::string(kind_name(*kind)) + " to `" +
                           std::string(unit_text) + "`");
  }
  std::optional<Parts> parts = Parts::of(value);
  // The value must hold the part the target kind rests on: a date cannot become a time, nor a bare
  // time a date-time. This also rejects a non-temporal value when the caller named a kind.
  if (!parts || (time_kind ? !parts->has_time : !parts->has_date)) {
    return std::unexpected("cannot truncate " + type_name(value) + " to " +
                           std::string(kind_name(*kind)));
  }
  if (parts->has_date) {
    auto date = truncate_date(parts->date(), *unit);
    if (!date) return std::unexpected(std::move(date.error()));
    parts->set_date(*date);
  }
  truncate_time(*parts, *unit);
  if (components == nullptr || components->empty()) return parts->build(*kind);

  auto given = Given::collect(*components, *kind, true);
  if (!given) return std::unexpected(std::move(given.error()));
  if (const ZelkValue* tz = given->get(Key::Timezone)) {
    // The zone replaces the old one without moving the reading.
    auto spec = parse_zone(*tz);
    if (!spec) return std::unexpected(std::move(spec.error()));
    // Parts::set_zone would shift a value that has a time and an offset, so the fields are set
    // directly. The old offset is dropped for a named zone, and the old zone for a fixed offset.
    if (spec->zone) {
      parts->zone = spec->zone;
      parts->has_offset = false;
    } else {
      parts->zone.reset();
      parts->has_offset = true;
      parts->offset_seconds = spec->offset_seconds;
    }
  }
  return apply_fields(*given, std::move(*parts), *kind, true);
}

}  // namespace zelk::executor::builtins::temporal_build
