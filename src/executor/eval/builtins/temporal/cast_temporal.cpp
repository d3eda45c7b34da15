/*
 * Casts a value by its shape: text goes through the parsers in from_text, a map through
 * temporal_build::from_map, and a temporal value is returned unchanged, reduced to its date, or
 * taken apart into Parts and rebuilt. Failures come in two sorts that callers can tell apart: a
 * message when the contents were refused, and nullopt when the kinds do not convert.
 */
#include "executor/eval/builtins/temporal/cast_temporal.hpp"

#include <utility>

#include "executor/eval/builtins/temporal/temporal_build.hpp"

namespace zelk::executor::builtins::type_ns {
namespace {

using temporal_build::Parts;
using temporal_build::TemporalKind;
using Outcome = std::expected<ZelkValue, std::optional<std::string>>;

Outcome failed(std::string message) { return std::unexpected(std::optional(std::move(message))); }

template <class T>
Outcome value_or_message(std::expected<T, std::string> parsed) {
  if (!parsed) return failed(std::move(parsed.error()));
  return ZelkValue(std::move(*parsed));
}

Outcome from_text(const std::string& text, TemporalKind kind) {
  switch (kind) {
    case TemporalKind::Date: {
      auto date = ZelkDate::parse(text);
      // The date parser's result is kept so that its own error is the one reported if the
      // date-time fallback fails too.
      if (date) return ZelkValue(*date);
      if (auto dt = ZelkDateTime::parse(text)) return ZelkValue(dt->date());
      return failed(std::move(date.error()));
    }
    case TemporalKind::Time:
      return value_or_message(ZelkTime::parse(text));
    case TemporalKind::LocalTime:
      return value_or_message(ZelkLocalTime::parse(text));
    case TemporalKind::DateTime: {
      auto dt = ZelkDateTime::parse(text);
      if (dt) return ZelkValue(std::move(*dt));
      if (auto date = ZelkDate::parse(text)) {
        // A bare date becomes a date-time with its remaining fields zero; create may still refuse
        // it, hence the wrapper.
        return value_or_message(ZelkDateTime::create(date->year, date->month, date->day, 0, 0, 0, 0, 0));
      }
      return failed(std::move(dt.error()));
    }
    case TemporalKind::LocalDateTime: {
      auto ldt = ZelkLocalDateTime::parse(text);
      if (ldt) return ZelkValue(*ldt);
      if (auto date = ZelkDate::parse(text)) {
        return ZelkValue(ZelkLocalDateTime{date->year, date->month, date->day, 0, 0, 0, 0});
      }
      return failed(std::move(ldt.error()));
    }
  }
  return std::unexpected(std::nullopt);
}

}  // namespace

Outcome cast_temporal(const ZelkValue& value, TemporalKind kind) {
  if (value.is_string()) return from_text(value.as_string(), kind);
  if (value.is_map()) {
    auto built = temporal_build::from_map(value.as_map(), kind);
    if (!built) return failed(std::move(built.error()));
    return std::move(*built);
  }
  const std::optional<TemporalKind> own = temporal_build::kind_of(value);
  if (!own) return std::unexpected(std::nullopt);
  if (*own == kind) return value;
  if (kind == TemporalKind::Date) {
    if (const auto* dt = value.get_if<ZelkDateTime>()) return ZelkValue(dt->date());
    if (const auto* ldt = value.get_if<ZelkLocalDateTime>()) return ZelkValue(ldt->date());
  }
  const std::optional<Parts> parts = Parts::of(value);
  const bool wants_time = kind == TemporalKind::Time || kind == TemporalKind::LocalTime;
  // The target decides which half must be present. A LocalTime cast to DateTime has no date and
  // ends here without a message, while a Date cast to LocalDateTime passes with its time fields
  // still zero.
  if (!parts || (wants_time ? !parts->has_time : !parts->has_date)) return std::unexpected(std::nullopt);
  auto built = parts->build(kind);
  if (!built) return failed(std::move(built.error()));
  return std::move(*built);
}

}  // namespace zelk::executor::builtins::type_ns
