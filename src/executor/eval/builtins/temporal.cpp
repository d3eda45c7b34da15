// The `temporal` namespace: the current date and time (one statement clock,
// UTC), parsing and printing, component access, unit conversion, epoch
// instants, duration arithmetic, truncation and differences (construction
// in temporal/temporal_build.hpp, truncation in temporal/truncate.hpp,
// differences in temporal/differences.hpp). A wrong kind gives Null; only
// the epoch functions, addition past the representable range, truncation
// with three or four arguments and the differences raise errors.
#include <array>
#include <limits>
#include <utility>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/text_args.hpp"
#include "executor/eval/builtins/temporal/differences.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/builtins/temporal/temporal_helpers.hpp"
#include "executor/eval/builtins/temporal/truncate.hpp"
#include "store/types/temporal_calendar.hpp"

namespace zelk::executor::builtins::temporal {

namespace {

using temporal_build::i128;
using temporal_build::kNanosPerSecond;
using temporal_build::TemporalKind;
using text_args::ascii_lower;
using text_args::string_arg;

// The statement clock as a date-time at offset 0.
ZelkDateTime clock_datetime() {
  const WallClockReading now = statement_clock();
  // A clock reading always lies well inside the representable range.
  return *temporal_build::datetime_from_instant(static_cast<i128>(now.epoch_seconds) * kNanosPerSecond +
                                                now.nanosecond);
}

ZelkValue raise_or(std::expected<ZelkValue, std::string> result) {
  if (!result) return raise(std::move(result.error()));
  return std::move(*result);
}

ZelkValue fn_now(Args a) {
  const ZelkValue* kind = arg(a, 0);
  if (kind != nullptr && kind->is_null()) return ZelkValue();
  if (kind == nullptr || !kind->is_string()) return ZelkValue(clock_datetime());
  const std::string& text = kind->as_string();
  const std::string word = ascii_lower(text);
  if (word == "datetime") return ZelkValue(clock_datetime());
  if (word == "date") return ZelkValue(clock_datetime().date());
  if (word == "time" || word == "local_time" || word == "local_datetime") {
    const ZelkDateTime now = clock_datetime();
    if (word == "time") return ZelkValue(ZelkTime{now.hour, now.minute, now.second, now.nanosecond, 0});
    if (word == "local_time") return ZelkValue(ZelkLocalTime{now.hour, now.minute, now.second, now.nanosecond});
    return ZelkValue(ZelkLocalDateTime{now.year, now.month, now.day, now.hour, now.minute, now.second,
                                       now.nanosecond});
  }
  if (auto dt = ZelkDateTime::parse(text)) return ZelkValue(std::move(*dt));
  if (auto date = ZelkDate::parse(text)) return ZelkValue(*date);
  if (auto duration = ZelkDuration::parse(text)) return ZelkValue(*duration);
  return ZelkValue();
}

ZelkValue fn_today(Args) { return ZelkValue(clock_datetime().date()); }

ZelkValue fn_timestamp(Args) {
  const WallClockReading now = statement_clock();
  return ZelkValue(now.epoch_seconds * 1000 + now.nanosecond / 1000000);
}

ZelkValue fn_timezone(Args) { return ZelkValue("UTC"); }

ZelkValue fn_parse(Args a) {
  const std::string* text = string_arg(a, 0);
  if (text == nullptr) return ZelkValue();
  std::string kind;
  if (const std::string* given = string_arg(a, 2)) {
    if (given->empty()) return ZelkValue();
    kind = ascii_lower(*given);
  } else if (!text->empty() && text->front() == 'P') {
    kind = "duration";
  } else if (text->find('T') != std::string::npos) {
    kind = "datetime";
  } else {
    kind = "date";
  }
  if (kind == "datetime") {
    auto dt = ZelkDateTime::parse(*text);
    return dt ? ZelkValue(std::move(*dt)) : ZelkValue();
  }
  if (kind == "date") {
    auto date = ZelkDate::parse(*text);
    return date ? ZelkValue(*date) : ZelkValue();
  }
  if (kind == "duration") {
    auto duration = ZelkDuration::parse(*text);
    return duration ? ZelkValue(*duration) : ZelkValue();
  }
  return ZelkValue();
}

ZelkValue fn_format(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return ZelkValue();
  switch (v->kind()) {
    case ZelkValue::Kind::Date:
      return ZelkValue(v->as_date().display());
    case ZelkValue::Kind::Time:
      return ZelkValue(v->as_time().display());
    case ZelkValue::Kind::LocalTime:
      return ZelkValue(v->as_local_time().display());
    case ZelkValue::Kind::DateTime:
      return ZelkValue(v->as_datetime().display());
    case ZelkValue::Kind::LocalDateTime:
      return ZelkValue(v->as_local_datetime().display());
    case ZelkValue::Kind::Duration:
      return ZelkValue(v->as_duration().display());
    default:
      return ZelkValue();
  }
}

ZelkValue fn_reformat(Args a) {
  const std::string* text = string_arg(a, 0);
  if (text == nullptr || string_arg(a, 1) == nullptr || string_arg(a, 2) == nullptr) return ZelkValue();
  if (auto dt = ZelkDateTime::parse(*text)) return ZelkValue(dt->display());
  if (auto date = ZelkDate::parse(*text)) return ZelkValue(date->display());
  return ZelkValue();
}

// Nanoseconds per unit of temporal.convert; 0 for an unknown unit.
std::int64_t unit_nanos(const std::string& text) {
  struct Unit {
    std::string_view name;
    std::int64_t nanos;
  };
  static constexpr std::array<Unit, 19> kUnits{{
      {"ns", 1},
      {"nanos", 1},
      {"nanoseconds", 1},
      {"us", 1000},
      {"micros", 1000},
      {"microseconds", 1000},
      {"ms", 1000000},
      {"millis", 1000000},
      {"milliseconds", 1000000},
      {"s", kNanosPerSecond},
      {"seconds", kNanosPerSecond},
      {"m", 60 * kNanosPerSecond},
      {"minutes", 60 * kNanosPerSecond},
      {"h", 3600 * kNanosPerSecond},
      {"hours", 3600 * kNanosPerSecond},
      {"d", 86400 * kNanosPerSecond},
      {"days", 86400 * kNanosPerSecond},
      {"w", 604800 * kNanosPerSecond},
      {"weeks", 604800 * kNanosPerSecond},
  }};
  const std::string word = ascii_lower(text);
  for (const Unit& u : kUnits) {
    if (u.name == word) return u.nanos;
  }
  return 0;
}

ZelkValue fn_convert(Args a) {
  if (a.size() != 3 || !a[0].is_int()) return ZelkValue();
  const std::string* from = string_arg(a, 1);
  const std::string* to = string_arg(a, 2);
  if (from == nullptr || to == nullptr) return ZelkValue();
  const std::int64_t from_nanos = unit_nanos(*from);
  const std::int64_t to_nanos = unit_nanos(*to);
  if (from_nanos == 0 || to_nanos == 0) return ZelkValue();
  const i128 result = static_cast<i128>(a[0].as_int()) * from_nanos / to_nanos;
  if (result < std::numeric_limits<std::int64_t>::min() ||
      result > std::numeric_limits<std::int64_t>::max()) {
    return ZelkValue();
  }
  return ZelkValue(static_cast<std::int64_t>(result));
}

// temporal.add fails the statement when the result leaves the representable
// range instead of pinning it to the range's end.
ZelkValue fn_add(Args a) {
  const ZelkValue* v = arg(a, 0);
  const ZelkValue* d = arg(a, 1);
  if (v == nullptr || d == nullptr) return ZelkValue();
  const ZelkDuration* duration = d->get_if<ZelkDuration>();
  if (duration == nullptr) return ZelkValue();
  if (const ZelkDate* date = v->get_if<ZelkDate>()) {
    if (auto moved = date->try_add_duration(duration->months, duration->days)) return ZelkValue(*moved);
    return raise("date out of range");
  }
  if (const ZelkDateTime* dt = v->get_if<ZelkDateTime>()) {
    if (auto moved = dt->try_add_duration(*duration)) return ZelkValue(std::move(*moved));
    return raise("datetime out of range");
  }
  return ZelkValue();
}

ZelkValue fn_get(Args a) {
  const ZelkValue* v = arg(a, 0);
  const std::string* field_text = string_arg(a, 1);
  if (v == nullptr || field_text == nullptr) return ZelkValue();
  const std::string field = ascii_lower(*field_text);
  if (const ZelkDuration* d = v->get_if<ZelkDuration>()) {
    if (field == "years") return ZelkValue(d->months / 12);
    if (field == "months") return ZelkValue(d->months % 12);
    if (field == "days") return ZelkValue(d->days);
    if (field == "hours") return ZelkValue(d->seconds / 3600);
    if (field == "minutes") return ZelkValue(d->seconds % 3600 / 60);
    if (field == "seconds") return ZelkValue(d->seconds % 60);
    return ZelkValue();
  }
  if (const ZelkDateTime* dt = v->get_if<ZelkDateTime>()) {
    if (field == "year") return ZelkValue(dt->year);
    if (field == "month") return ZelkValue(dt->month);
    if (field == "day") return ZelkValue(dt->day);
    if (field == "hour") return ZelkValue(dt->hour);
    if (field == "minute") return ZelkValue(dt->minute);
    if (field == "second") return ZelkValue(dt->second);
    if (field == "nanosecond") return ZelkValue(dt->nanosecond);
    if (field == "offset_seconds") return ZelkValue(dt->offset_seconds);
    return ZelkValue();
  }
  if (const ZelkDate* date = v->get_if<ZelkDate>()) {
    if (field == "year") return ZelkValue(date->year);
    if (field == "month") return ZelkValue(date->month);
    if (field == "day") return ZelkValue(date->day);
    if (field == "day_of_week") return ZelkValue(date->day_of_week());
    if (field == "day_of_year") return ZelkValue(date->day_of_year());
  }
  return ZelkValue();
}

ZelkValue fn_fields(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return ZelkValue();
  ValueMap out;
  // Keys appended in ascending byte order.
  if (const ZelkDate* date = v->get_if<ZelkDate>()) {
    out.insert_or_assign("day", ZelkValue(date->day));
    out.insert_or_assign("month", ZelkValue(date->month));
    out.insert_or_assign("year", ZelkValue(date->year));
    return ZelkValue(std::move(out));
  }
  if (const ZelkDateTime* dt = v->get_if<ZelkDateTime>()) {
    out.insert_or_assign("day", ZelkValue(dt->day));
    out.insert_or_assign("hour", ZelkValue(dt->hour));
    out.insert_or_assign("minute", ZelkValue(dt->minute));
    out.insert_or_assign("month", ZelkValue(dt->month));
    out.insert_or_assign("nanosecond", ZelkValue(dt->nanosecond));
    out.insert_or_assign("offset_seconds", ZelkValue(dt->offset_seconds));
    out.insert_or_assign("second", ZelkValue(dt->second));
    out.insert_or_assign("year", ZelkValue(dt->year));
    return ZelkValue(std::move(out));
  }
  return ZelkValue();
}

ZelkValue fn_truncate(Args a) {
  if (a.size() == 2) {
    const ZelkValue* unit = nullptr;
    const ZelkValue* value = nullptr;
    if (a[0].is_string()) {
      unit = &a[0];
      value = &a[1];
    } else if (a[1].is_string()) {
      unit = &a[1];
      value = &a[0];
    } else {
      return ZelkValue();
    }
    auto cut = temporal_build::truncate(unit->as_string(), *value, nullptr, std::nullopt);
    return cut ? std::move(*cut) : ZelkValue();
  }
  if (a.size() != 3 && a.size() != 4) return ZelkValue();
  const ZelkValue* components = nullptr;
  const ZelkValue* kind_word = nullptr;
  if (a.size() == 3) {
    (a[2].is_string() ? kind_word : components) = &a[2];
  } else {
    if (!a[3].is_string()) return ZelkValue();
    components = &a[2];
    kind_word = &a[3];
  }
  if (a[0].is_null() || a[1].is_null()) return ZelkValue();
  if (!a[0].is_string()) return raise("truncate unit must be a string, got " + value_kind(a[0]));
  if (components != nullptr && !components->is_null() && !components->is_map()) {
    return raise("truncate components must be a map, got " + value_kind(*components));
  }
  const ValueMap* map = components != nullptr && components->is_map() ? &components->as_map() : nullptr;
  const std::optional<TemporalKind> kind =
      kind_word != nullptr ? temporal_build::kind_from_name(kind_word->as_string()) : std::nullopt;
  return raise_or(temporal_build::truncate(a[0].as_string(), a[1], map, kind));
}

ZelkValue fn_between(Args a) {
  const ZelkValue* x = arg(a, 0);
  const ZelkValue* y = arg(a, 1);
  if (x == nullptr || y == nullptr) return ZelkValue();
  if (x->kind() == ZelkValue::Kind::DateTime && y->kind() == ZelkValue::Kind::DateTime) {
    return ZelkValue(ZelkDuration::between_datetimes(x->as_datetime(), y->as_datetime()));
  }
  if (x->kind() == ZelkValue::Kind::Date && y->kind() == ZelkValue::Kind::Date) {
    return ZelkValue(temporal_build::between_dates(x->as_date(), y->as_date()));
  }
  return ZelkValue();
}

template <DifferenceMode Mode>
ZelkValue fn_difference(Args a) {
  if (a.size() < 2 || a[0].is_null() || a[1].is_null()) return ZelkValue();
  for (std::size_t i = 0; i < 2; ++i) {
    if (!temporal_build::kind_of(a[i])) {
      return raise("expected a temporal value, got " + temporal_build::type_name(a[i]));
    }
  }
  if (Mode == DifferenceMode::Days && a[0].kind() == ZelkValue::Kind::Date &&
      a[1].kind() == ZelkValue::Kind::Date) {
    return ZelkValue(ZelkDuration::in_days(a[0].as_date(), a[1].as_date()));
  }
  auto d = duration_between(a[0], a[1], Mode);
  if (!d) return raise(std::move(d.error()));
  return ZelkValue(*d);
}

ZelkValue from_instant(i128 nanos) {
  auto dt = temporal_build::datetime_from_instant(nanos);
  if (!dt) return raise(std::move(dt.error()));
  return ZelkValue(std::move(*dt));
}

ZelkValue fn_from_epoch(Args a) {
  const ZelkValue* seconds = arg(a, 0);
  const ZelkValue* nanos = arg(a, 1);
  if (seconds == nullptr || seconds->is_null()) return ZelkValue();
  if (nanos != nullptr && seconds->is_int() && nanos->is_int()) {
    return from_instant(static_cast<i128>(seconds->as_int()) * kNanosPerSecond + nanos->as_int());
  }
  if (nanos == nullptr || nanos->is_null()) return ZelkValue();
  return raise("datetime.fromepoch expects two integers");
}

ZelkValue fn_from_epoch_millis(Args a) {
  const ZelkValue* millis = arg(a, 0);
  if (millis == nullptr || millis->is_null()) return ZelkValue();
  if (!millis->is_int()) return raise("datetime.fromepochmillis expects an integer");
  return from_instant(static_cast<i128>(millis->as_int()) * 1000000);
}

using Fn = ZelkValue (*)(Args);

constexpr std::array<std::pair<std::string_view, Fn>, 19> kFunctions{{
    {"now", &fn_now},
    {"today", &fn_today},
    {"timestamp", &fn_timestamp},
    {"timezone", &fn_timezone},
    {"parse", &fn_parse},
    {"format", &fn_format},
    {"reformat", &fn_reformat},
    {"convert", &fn_convert},
    {"add", &fn_add},
    {"get", &fn_get},
    {"fields", &fn_fields},
    {"truncate", &fn_truncate},
    {"between", &fn_between},
    {"duration_between", &fn_difference<DifferenceMode::Full>},
    {"in_months", &fn_difference<DifferenceMode::Months>},
    {"in_days", &fn_difference<DifferenceMode::Days>},
    {"in_seconds", &fn_difference<DifferenceMode::Seconds>},
    {"from_epoch", &fn_from_epoch},
    {"from_epoch_millis", &fn_from_epoch_millis},
}};

}  // namespace

DispatchResult dispatch(std::string_view name, Args args, const Graph& /*store*/) {
  for (const auto& [word, fn] : kFunctions) {
    if (word == name) return fn(args);
  }
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::temporal
