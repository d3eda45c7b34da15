// Parsing and display of temporal values and zone offset lookups. Each group
// has a peer from the zone library or the standard library in the same run,
// so the figures can be read as ratios.
#include <benchmark/benchmark.h>
#include <date/date.h>
#include <date/tz.h>

#include <charconv>
#include <sstream>
#include <vector>

#include "store/types/temporal.hpp"

namespace zelk::store {
namespace {

// Times parsing and formatting of dates, date-times and durations, then zone offset lookups. Text
// inputs are fixed literals, and DoNotOptimize keeps each result alive so the compiler can't drop
// the work. The offset and local-time benchmarks share instants(), which fills a table before
// timing starts that the loop then cycles through. Peers run the same input through
// std::from_chars or the date library, so a pair compares only if its text or year range stays the
// same.
void BM_DateParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZelkDate::parse("2024-03-15"));
}
BENCHMARK(BM_DateParse);

// Peer: three integers read with from_chars, no validation.
void BM_DateParsePeerFromChars(benchmark::State& state) {
  const std::string_view text = "2024-03-15";
  for (auto _ : state) {
    int y = 0, m = 0, d = 0;
    // The fixed offsets step over the hyphens at positions 4 and 7, so this reads only a
    // zero-padded YYYY-MM-DD.
    std::from_chars(text.data(), text.data() + 4, y);
    std::from_chars(text.data() + 5, text.data() + 7, m);
    std::from_chars(text.data() + 8, text.data() + 10, d);
    // The sum, 2042 for this text, makes all three reads count as used.
    benchmark::DoNotOptimize(y + m + d);
  }
}
BENCHMARK(BM_DateParsePeerFromChars);

// Peer: the zone library's stream parser.
void BM_DateParsePeerLibrary(benchmark::State& state) {
  for (auto _ : state) {
    // Parsing consumes the stream, so each round needs a new one, and its construction is part of
    // the measured time.
    std::istringstream in("2024-03-15");
    date::year_month_day ymd{};
    date::from_stream(in, "%F", ymd);
    benchmark::DoNotOptimize(ymd);
  }
}
BENCHMARK(BM_DateParsePeerLibrary);

void BM_DateDisplay(benchmark::State& state) {
  const ZelkDate d{2024, 3, 15};
  for (auto _ : state) benchmark::DoNotOptimize(d.display());
}
BENCHMARK(BM_DateDisplay);

void BM_DateDisplayPeerLibrary(benchmark::State& state) {
  const date::year_month_day ymd{date::year{2024} / 3 / 15};
  // The conversion to sys_days is inside the loop and so is timed along with the formatting.
  for (auto _ : state) benchmark::DoNotOptimize(date::format("%F", date::sys_days{ymd}));
}
BENCHMARK(BM_DateDisplayPeerLibrary);

void BM_LocalDateTimeParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZelkLocalDateTime::parse("2024-03-15T12:34:56.789"));
}
BENCHMARK(BM_LocalDateTimeParse);

void BM_LocalDateTimeDisplay(benchmark::State& state) {
  const ZelkLocalDateTime dt{2024, 3, 15, 12, 34, 56, 789000000};
  for (auto _ : state) benchmark::DoNotOptimize(dt.display());
}
BENCHMARK(BM_LocalDateTimeDisplay);

void BM_ZonedDateTimeParse(benchmark::State& state) {
  ZoneId::lookup("Europe/Paris");  // load the registry and the zone outside the loop
  for (auto _ : state) benchmark::DoNotOptimize(ZelkDateTime::parse("2024-03-15T12:34:56.789[Europe/Paris]"));
}
BENCHMARK(BM_ZonedDateTimeParse);

void BM_ZonedDateTimeParseWithOffset(benchmark::State& state) {
  ZoneId::lookup("Europe/Paris");
  for (auto _ : state) {
    // Paris is at +01:00 on 15 March, before summer time starts, so the written offset and the
    // named zone agree.
    benchmark::DoNotOptimize(ZelkDateTime::parse("2024-03-15T12:34:56.789+01:00[Europe/Paris]"));
  }
}
BENCHMARK(BM_ZonedDateTimeParseWithOffset);

void BM_OffsetDateTimeParse(benchmark::State& state) {
  // No zone is named here, so unlike the two benchmarks above there is no lookup to warm up first.
  for (auto _ : state) benchmark::DoNotOptimize(ZelkDateTime::parse("2024-03-15T12:34:56.789+01:00"));
}
BENCHMARK(BM_OffsetDateTimeParse);

void BM_ZonedDateTimeDisplay(benchmark::State& state) {
  const ZelkDateTime dt = *ZelkDateTime::parse("2024-03-15T12:34:56.789[Europe/Paris]");
  for (auto _ : state) benchmark::DoNotOptimize(dt.display());
}
BENCHMARK(BM_ZonedDateTimeDisplay);

// Instants spread over 1900..2100, so lookups hit both the listed
// transitions and the rule after them.
std::vector<std::int64_t> instants(std::int64_t from_year, std::int64_t to_year) {
  std::vector<std::int64_t> out;
  // 31556952 is the mean Gregorian year in seconds (365.2425 days), so the bounds fall near the
  // start of each year, not exactly on it.
  const std::int64_t from = (from_year - 1970) * 31556952;
  const std::int64_t to = (to_year - 1970) * 31556952;
  // The callers' index mask needs exactly 4096 entries. The step is rounded down, so the range
  // can't run out early, and the size check stops an extra one. For 1900 to 2037 the step is
  // 1055493 s, about 12 days, and a 4097th instant would still fit 3096 s before the end.
  for (std::int64_t t = from; t < to && out.size() < 4096; t += (to - from) / 4096) out.push_back(t);
  return out;
}

void BM_ZoneOffsetAt(benchmark::State& state) {
  const ZoneId paris = *ZoneId::lookup("Europe/Paris");
  const auto ts = instants(state.range(0), state.range(1));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(paris.offset_at(ts[i]));
    // Wraps from 4095 to 0 without a division, which works because the table length is a power of
    // two.
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ZoneOffsetAt)->Args({1900, 2037})->Args({2038, 2100})->Args({2101, 9000});

void BM_ZoneOffsetAtPeerLibrary(benchmark::State& state) {
  const date::time_zone* paris = date::locate_zone("Europe/Paris");
  const auto ts = instants(state.range(0), state.range(1));
  std::size_t i = 0;
  for (auto _ : state) {
    // get_info builds a whole sys_info, with the period's bounds and abbreviation, though only the
    // offset is kept.
    benchmark::DoNotOptimize(paris->get_info(date::sys_seconds{std::chrono::seconds{ts[i]}}).offset);
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ZoneOffsetAtPeerLibrary)->Args({1900, 2037});

void BM_ZoneResolveLocal(benchmark::State& state) {
  const ZoneId paris = *ZoneId::lookup("Europe/Paris");
  const auto ts = instants(state.range(0), state.range(1));
  std::size_t i = 0;
  for (auto _ : state) {
    // The same numbers are read here as local wall-clock seconds, which a clock change can skip or
    // repeat, so one may match no instant or two.
    benchmark::DoNotOptimize(paris.resolve_local(ts[i]));
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ZoneResolveLocal)->Args({1900, 2037})->Args({2038, 2100})->Args({2101, 9000});

void BM_ZoneResolveLocalPeerLibrary(benchmark::State& state) {
  const date::time_zone* paris = date::locate_zone("Europe/Paris");
  const auto ts = instants(state.range(0), state.range(1));
  std::size_t i = 0;
  for (auto _ : state) {
    // The result field only tells whether the local time is unique, nonexistent or ambiguous; the
    // offsets are in other fields of the same local_info.
    benchmark::DoNotOptimize(paris->get_info(date::local_seconds{std::chrono::seconds{ts[i]}}).result);
    i = (i + 1) & 4095;
  }
}
BENCHMARK(BM_ZoneResolveLocalPeerLibrary)->Args({1900, 2037});

void BM_ZoneLookup(benchmark::State& state) {
  // Looking up a different zone first keeps the registry load out of the timing.
  ZoneId::lookup("Europe/Paris");
  for (auto _ : state) benchmark::DoNotOptimize(ZoneId::lookup("America/New_York"));
}
BENCHMARK(BM_ZoneLookup);

void BM_DurationParse(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ZelkDuration::parse("P1Y2M3DT4H5M6.5S"));
}
BENCHMARK(BM_DurationParse);

void BM_DurationDisplay(benchmark::State& state) {
  // The same duration as the text parsed above: 1 year 2 months is 14 months, then 3 days, and 4 h
  // 5 min 6 s is 14400 + 300 + 6 = 14706 s, with the half second apart.
  const ZelkDuration d{14, 3, 14706, 500000000};
  for (auto _ : state) benchmark::DoNotOptimize(d.display());
}
BENCHMARK(BM_DurationDisplay);

}  // namespace
}  // namespace zelk::store
