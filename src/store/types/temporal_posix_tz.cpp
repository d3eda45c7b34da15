#include "store/types/temporal_posix_tz.hpp"

#include <algorithm>

#include "store/types/temporal_calendar.hpp"

namespace zelk::store {

namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  // An unsigned number of at most `max_digits` digits.
  std::optional<std::int32_t> number(int max_digits) {
    std::int32_t value = 0;
    int digits = 0;
    while (!done() && text_[pos_] >= '0' && text_[pos_] <= '9' && digits < max_digits) {
      value = value * 10 + (text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
    return value;
  }
  // A zone abbreviation: "<...>" or a run of letters.
  bool name() {
    if (eat('<')) {
      while (!done() && text_[pos_] != '>') ++pos_;
      return eat('>');
    }
    std::size_t start = pos_;
    while (!done() && ((text_[pos_] >= 'A' && text_[pos_] <= 'Z') ||
                       (text_[pos_] >= 'a' && text_[pos_] <= 'z'))) {
      ++pos_;
    }
    return pos_ - start >= 3;
  }
  // [+-]hh[:mm[:ss]] as signed seconds, hours at most `max_hours`.
  std::optional<std::int32_t> clock(std::int32_t max_hours) {
    std::int32_t sign = 1;
    if (eat('-')) {
      sign = -1;
    } else {
      eat('+');
    }
    auto hours = number(3);
    if (!hours || *hours > max_hours) return std::nullopt;
    std::int32_t seconds = *hours * 3600;
    if (eat(':')) {
      auto minutes = number(2);
      if (!minutes || *minutes > 59) return std::nullopt;
      seconds += *minutes * 60;
      if (eat(':')) {
        auto secs = number(2);
        if (!secs || *secs > 59) return std::nullopt;
        seconds += *secs;
      }
    }
    return sign * seconds;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<PosixTz> PosixTz::parse(std::string_view text) {
  Cursor c(text);
  PosixTz tz;
  if (!c.name()) return std::nullopt;
  auto std_west = c.clock(24);
  if (!std_west) return std::nullopt;
  tz.std_offset_ = -*std_west;
  if (c.done()) return tz;

  if (!c.name()) return std::nullopt;
  tz.has_dst_ = true;
  tz.dst_offset_ = tz.std_offset_ + 3600;
  if (!c.done() && c.peek() != ',') {
    auto dst_west = c.clock(24);
    if (!dst_west) return std::nullopt;
    tz.dst_offset_ = -*dst_west;
  }
  auto read_rule = [&c](DayRule& rule) {
    if (c.eat('J')) {
      auto n = c.number(3);
      if (!n || *n < 1 || *n > 365) return false;
      rule.kind = DayRule::Kind::JulianNoLeap;
      rule.day = *n;
    } else if (c.eat('M')) {
      auto month = c.number(2);
      if (!month || *month < 1 || *month > 12 || !c.eat('.')) return false;
      auto week = c.number(1);
      if (!week || *week < 1 || *week > 5 || !c.eat('.')) return false;
      auto weekday = c.number(1);
      if (!weekday || *weekday > 6) return false;
      rule.kind = DayRule::Kind::MonthWeekDay;
      rule.month = *month;
      rule.week = *week;
      rule.day = *weekday;
    } else {
      auto n = c.number(3);
      if (!n || *n > 365) return false;
      rule.kind = DayRule::Kind::ZeroBased;
      rule.day = *n;
    }
    rule.time = 7200;
    if (c.eat('/')) {
      auto time = c.clock(167);
      if (!time) return false;
      rule.time = *time;
    }
    return true;
  };
  if (c.done()) {
    // No rule given: the customary second Sunday of March to the first
    // Sunday of November, at 02:00.
    tz.start_ = DayRule{DayRule::Kind::MonthWeekDay, 0, 3, 2, 7200};
    tz.end_ = DayRule{DayRule::Kind::MonthWeekDay, 0, 11, 1, 7200};
    return tz;
  }
  if (!c.eat(',') || !read_rule(tz.start_) || !c.eat(',') || !read_rule(tz.end_) || !c.done()) {
    return std::nullopt;
  }
  return tz;
}

std::int64_t PosixTz::epoch_day_of(const DayRule& rule, std::int64_t year) const {
  const std::int64_t jan1 = epoch_days_from_civil(year, 1, 1);
  switch (rule.kind) {
    case DayRule::Kind::JulianNoLeap:
      // Day 1..365; February 29 is never counted.
      return jan1 + rule.day - 1 + (is_leap_year(year) && rule.day >= 60 ? 1 : 0);
    case DayRule::Kind::ZeroBased:
      return jan1 + rule.day;
    case DayRule::Kind::MonthWeekDay: {
      const auto month = static_cast<std::uint32_t>(rule.month);
      const std::int64_t first = epoch_days_from_civil(year, month, 1);
      const std::int64_t first_weekday = iso_weekday_of_epoch_days(first) % 7;  // Sunday 0
      std::int64_t day = first + ((rule.day - first_weekday) % 7 + 7) % 7 + (rule.week - 1) * 7;
      const std::int64_t last = first + days_in_month(year, month) - 1;
      while (day > last) day -= 7;
      return day;
    }
  }
  return jan1;
}

int PosixTz::transitions_in_year(std::int64_t year, Transition out[2]) const {
  if (!has_dst_) return 0;
  // The start is read on standard time's clock, the end on daylight time's.
  out[0] = {epoch_day_of(start_, year) * 86400 + start_.time - std_offset_, dst_offset_};
  out[1] = {epoch_day_of(end_, year) * 86400 + end_.time - dst_offset_, std_offset_};
  return 2;
}

std::int32_t PosixTz::offset_at(std::int64_t epoch_seconds) const {
  if (!has_dst_) return std_offset_;
  const std::int64_t local_day = floor_div(epoch_seconds + std_offset_, 86400);
  const CivilDate civil = civil_from_epoch_days(local_day);
  const std::int64_t day_of_year = local_day - epoch_days_from_civil(civil.year, 1, 1);
  // Rule times reach at most 167 hours past their day, so well inside the
  // year only this year's two changes can have passed, and before both of
  // them the previous year's later change (of the same kind) holds.
  if (day_of_year >= 9 && day_of_year <= 355) {
    Transition pair[2] = {};
    transitions_in_year(civil.year, pair);
    if (pair[1].at < pair[0].at) std::swap(pair[0], pair[1]);
    if (epoch_seconds >= pair[1].at) return pair[1].offset;
    if (epoch_seconds >= pair[0].at) return pair[0].offset;
    return pair[1].offset;
  }
  // Near the turn of a year: the changes of the surrounding years in time
  // order; the last one at or before the instant decides. A stable sort keeps
  // a year's end ahead of the next year's start when they coincide (daylight
  // saving all year).
  Transition all[8] = {};
  int n = 0;
  for (std::int64_t y = civil.year - 2; y <= civil.year + 1; ++y) n += transitions_in_year(y, all + n);
  std::stable_sort(all, all + n, [](const Transition& a, const Transition& b) { return a.at < b.at; });
  std::int32_t offset = n > 0 ? all[0].offset : std_offset_;
  for (int i = 0; i < n && all[i].at <= epoch_seconds; ++i) offset = all[i].offset;
  return offset;
}

}  // namespace zelk::store
