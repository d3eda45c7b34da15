// The `temporal` namespace: the current date and time (one statement clock,
// UTC), parsing and printing, component access, unit conversion, epoch
// instants, duration arithmetic, truncation and differences (construction
// in temporal/temporal_build.hpp, truncation in temporal/truncate.hpp,
// differences in temporal/differences.hpp). A wrong kind gives Null; only
// the epoch functions, a pattern given to parse, format or reformat,
// addition past the representable range or of a kind `+` refuses,
// truncation with three or four arguments and the differences raise errors.
#include <array>
#include <limits>
#include <utility>
#include <vector>

#include "ast/expr.hpp"
#include "executor/eval/binops.hpp"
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

// Whether argument i is given and not Null.
bool given(Args a, std::size_t i) {
  const ZelkValue* v = arg(a, i);
  return v != nullptr && !v->is_null();
}

// temporal.parse, temporal.format and temporal.reformat read and write ISO
// 8601 text only: a pattern given to them is refused rather than passed
// over, so that no text is taken as read by a pattern it never met.
ZelkValue fn_parse(Args a) {
  if (given(a, 1)) return raise("`temporal.parse` takes no pattern: it reads ISO 8601 text");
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
  if (given(a, 1)) return raise("`temporal.format` takes no pattern: it gives ISO 8601 text");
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
  if (given(a, 1) || given(a, 2)) {
    return raise("`temporal.reformat` takes no patterns: it reads and gives ISO 8601 text");
  }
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

// temporal.add moves a Date by a Duration's months and days and a DateTime
// by the whole Duration, failing the statement when the result leaves the
// representable range instead of pinning it to the range's end. Any other
// pair with a temporal value in it is answered as `+` answers it: a sum of
// two Durations, and for a kind `+` cannot move (a Time, a LocalTime, a
// LocalDateTime) or a Duration paired with a non-temporal value, the
// refusal of `+`. Two values neither of which is temporal give Null.
ZelkValue fn_add(Args a) {
  const ZelkValue* v = arg(a, 0);
  const ZelkValue* d = arg(a, 1);
  if (v == nullptr || d == nullptr || v->is_null() || d->is_null()) return ZelkValue();
  if (const ZelkDuration* duration = d->get_if<ZelkDuration>()) {
    if (const ZelkDate* date = v->get_if<ZelkDate>()) {
      if (auto moved = date->try_add_duration(duration->months, duration->days)) return ZelkValue(*moved);
      return raise("date out of range");
    }
    if (const ZelkDateTime* dt = v->get_if<ZelkDateTime>()) {
      if (auto moved = dt->try_add_duration(*duration)) return ZelkValue(std::move(*moved));
      return raise("datetime out of range");
    }
  }
  const bool temporal = temporal_build::kind_of(*v) || temporal_build::kind_of(*d) ||
                        v->kind() == ZelkValue::Kind::Duration || d->kind() == ZelkValue::Kind::Duration;
  if (!temporal) return ZelkValue();
  return eval_binary_ref(BinaryOp::Add, *v, *d);
}

// One component of a temporal value as temporal.get names it; `stored`
// marks the value's own fields, which temporal.fields lists (the day of the
// week and of the year derive from the date, a Duration's years, hours and
// minutes from its months and seconds).
struct Field {
  std::string_view name;
  std::int64_t value;
  bool stored;
};

// The fields of a value's date, then of its time of day.
void date_fields(const ZelkDate& date, std::vector<Field>& out) {
  out.push_back({"year", date.year, true});
  out.push_back({"month", date.month, true});
  out.push_back({"day", date.day, true});
  out.push_back({"day_of_week", date.day_of_week(), false});
  out.push_back({"day_of_year", date.day_of_year(), false});
}

void time_fields(std::uint32_t hour, std::uint32_t minute, std::uint32_t second, std::uint32_t nanosecond,
                 std::vector<Field>& out) {
  out.push_back({"hour", hour, true});
  out.push_back({"minute", minute, true});
  out.push_back({"second", second, true});
  out.push_back({"nanosecond", nanosecond, true});
}

// Every component of every temporal kind: a field the value holds is
// answered whatever kind holds it (the hour of a LocalDateTime, a
// LocalTime and a Time as of a DateTime). Nothing for another kind.
std::optional<std::vector<Field>> fields_of(const ZelkValue& v) {
  std::vector<Field> out;
  switch (v.kind()) {
    case ZelkValue::Kind::Date: date_fields(v.as_date(), out); break;
    case ZelkValue::Kind::DateTime: {
      const ZelkDateTime& dt = v.as_datetime();
      date_fields(dt.date(), out);
      time_fields(dt.hour, dt.minute, dt.second, dt.nanosecond, out);
      out.push_back({"offset_seconds", dt.offset_seconds, true});
      break;
    }
    case ZelkValue::Kind::LocalDateTime: {
      const ZelkLocalDateTime& dt = v.as_local_datetime();
      date_fields(dt.date(), out);
      time_fields(dt.hour, dt.minute, dt.second, dt.nanosecond, out);
      break;
    }
    case ZelkValue::Kind::Time: {
      const ZelkTime& t = v.as_time();
      time_fields(t.hour, t.minute, t.second, t.nanosecond, out);
      out.push_back({"offset_seconds", t.offset_seconds, true});
      break;
    }
    case ZelkValue::Kind::LocalTime: {
      const ZelkLocalTime& t = v.as_local_time();
      time_fields(t.hour, t.minute, t.second, t.nanosecond, out);
      break;
    }
    case ZelkValue::Kind::Duration: {
      // Divisions and remainders truncate toward zero: a negative Duration
      // has negative components.
      const ZelkDuration& d = v.as_duration();
      out.push_back({"years", d.months / 12, true});
      out.push_back({"months", d.months % 12, true});
      out.push_back({"days", d.days, true});
      out.push_back({"hours", d.seconds / 3600, true});
      out.push_back({"minutes", d.seconds % 3600 / 60, true});
      out.push_back({"seconds", d.seconds % 60, true});
      out.push_back({"nanoseconds", d.nanoseconds, true});
      break;
    }
    default: return std::nullopt;
  }
  return out;
}

ZelkValue fn_get(Args a) {
  const ZelkValue* v = arg(a, 0);
  const std::string* field_text = string_arg(a, 1);
  if (v == nullptr || field_text == nullptr) return ZelkValue();
  const std::optional<std::vector<Field>> fields = fields_of(*v);
  if (!fields) return ZelkValue();
  const std::string name = ascii_lower(*field_text);
  for (const Field& f : *fields) {
    if (f.name == name) return ZelkValue(f.value);
  }
  return ZelkValue();
}

ZelkValue fn_fields(Args a) {
  const ZelkValue* v = arg(a, 0);
  if (v == nullptr) return ZelkValue();
  const std::optional<std::vector<Field>> fields = fields_of(*v);
  if (!fields) return ZelkValue();
  ValueMap out;
  for (const Field& f : *fields) {
    if (f.stored) out.insert_or_assign(std::string(f.name), ZelkValue(f.value));
  }
  return ZelkValue(std::move(out));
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
