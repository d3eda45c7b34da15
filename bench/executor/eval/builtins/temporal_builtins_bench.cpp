// Temporal builtins over 1M values, one call per iteration through
// eval_function (the Time column is the cost of one call): date(string),
// datetime(map), duration.between, and truncate of a date to its week and of
// a date-time to its hour. Peers in the same run: the date parser alone
// (the floor under date(string)) and a copy of the argument.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "analyzer/builtins_meta/builtin_catalogue.hpp"
#include "executor/eval/functions.hpp"
#include "executor/value/zelk_value.hpp"
#include "store/graph/graph.hpp"

namespace {

using zelk::executor::ValueMap;
using zelk::executor::ZelkValue;
using zelk::store::ZelkDate;
using zelk::store::ZelkDateTime;

constexpr std::size_t kValues = 1'000'000;

struct Random {
  std::mt19937_64 rng{42};
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
  ZelkDate date() {
    return ZelkDate{static_cast<std::int32_t>(1900 + below(200)), 1 + below(12), 1 + below(28)};
  }
  ZelkDateTime datetime() {
    const ZelkDate d = date();
    return ZelkDateTime{d.year, d.month, d.day, below(24), below(60), below(60), below(1000000000),
                        static_cast<std::int32_t>(below(25)) * 3600 - 12 * 3600, std::nullopt};
  }
};

const std::vector<ZelkValue>& date_texts() {
  static const std::vector<ZelkValue> values = [] {
    Random r;
    std::vector<ZelkValue> out;
    out.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) out.emplace_back(r.date().display());
    return out;
  }();
  return values;
}

const std::vector<ZelkValue>& datetime_maps() {
  static const std::vector<ZelkValue> values = [] {
    Random r;
    std::vector<ZelkValue> out;
    out.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) {
      const ZelkDateTime t = r.datetime();
      ValueMap m;
      // Keys in ascending byte order.
      m.insert_or_assign("day", ZelkValue(t.day));
      m.insert_or_assign("hour", ZelkValue(t.hour));
      m.insert_or_assign("minute", ZelkValue(t.minute));
      m.insert_or_assign("month", ZelkValue(t.month));
      m.insert_or_assign("timezone", ZelkValue("+01:00"));
      m.insert_or_assign("year", ZelkValue(t.year));
      out.emplace_back(std::move(m));
    }
    return out;
  }();
  return values;
}

const std::vector<ZelkValue>& dates() {
  static const std::vector<ZelkValue> values = [] {
    Random r;
    std::vector<ZelkValue> out;
    out.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) out.emplace_back(r.date());
    return out;
  }();
  return values;
}

const std::vector<ZelkValue>& datetimes() {
  static const std::vector<ZelkValue> values = [] {
    Random r;
    std::vector<ZelkValue> out;
    out.reserve(kValues);
    for (std::size_t i = 0; i < kValues; ++i) out.emplace_back(r.datetime());
    return out;
  }();
  return values;
}

const zelk::store::InMemoryGraph& graph() {
  static const zelk::store::InMemoryGraph g;
  return g;
}

zelk::analyzer::FunctionId function(std::string_view name) {
  return *zelk::analyzer::builtins_meta::resolve_function(name);
}

// One call per iteration; `args` holds the fixed arguments and `place`
// copies the i-th subjects in, as the evaluator builds its arguments.
template <class Place>
void run_calls(benchmark::State& state, std::string_view name, std::vector<ZelkValue> args, Place place) {
  const auto fn = function(name);
  std::size_t i = 0;
  for (auto _ : state) {
    place(args, i);
    benchmark::DoNotOptimize(zelk::executor::eval_function(fn, args, graph()));
    i = i + 1 == kValues ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}

// date('2024-05-17'): lowered to cast.to(text, 'DATE').
void BM_DateFromString(benchmark::State& state) {
  const auto& subjects = date_texts();
  run_calls(state, "cast.to", {ZelkValue(), ZelkValue("DATE")},
            [&](std::vector<ZelkValue>& args, std::size_t i) { args[0] = subjects[i]; });
}
BENCHMARK(BM_DateFromString);

// The date parser alone on the same texts: the floor under date(string).
void BM_DateParserAlone(benchmark::State& state) {
  const auto& subjects = date_texts();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ZelkDate::parse(subjects[i].as_string()));
    i = i + 1 == kValues ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DateParserAlone);

// datetime({year, month, day, hour, minute, timezone: '+01:00'}).
void BM_DateTimeFromMap(benchmark::State& state) {
  const auto& subjects = datetime_maps();
  run_calls(state, "cast.to", {ZelkValue(), ZelkValue("DATETIME")},
            [&](std::vector<ZelkValue>& args, std::size_t i) { args[0] = subjects[i]; });
}
BENCHMARK(BM_DateTimeFromMap);

// A copy of the map argument alone: the evaluator's share of the call above.
void BM_CopyMapArgument(benchmark::State& state) {
  const auto& subjects = datetime_maps();
  ZelkValue slot;
  std::size_t i = 0;
  for (auto _ : state) {
    slot = subjects[i];
    benchmark::DoNotOptimize(slot);
    i = i + 1 == kValues ? 0 : i + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CopyMapArgument);

// duration.between of two date-times at different offsets (months, days and
// time of the full form).
void BM_DurationBetween(benchmark::State& state) {
  const auto& subjects = datetimes();
  run_calls(state, "duration.between", std::vector<ZelkValue>(2), [&](std::vector<ZelkValue>& args, std::size_t i) {
    args[0] = subjects[i];
    args[1] = subjects[kValues - 1 - i];
  });
}
BENCHMARK(BM_DurationBetween);

// temporal.between of the same pairs (exact difference of instants), a peer.
void BM_BetweenInstants(benchmark::State& state) {
  const auto& subjects = datetimes();
  run_calls(state, "temporal.between", std::vector<ZelkValue>(2), [&](std::vector<ZelkValue>& args, std::size_t i) {
    args[0] = subjects[i];
    args[1] = subjects[kValues - 1 - i];
  });
}
BENCHMARK(BM_BetweenInstants);

void BM_TruncateDateToWeek(benchmark::State& state) {
  const auto& subjects = dates();
  run_calls(state, "temporal.truncate", {ZelkValue("week"), ZelkValue()},
            [&](std::vector<ZelkValue>& args, std::size_t i) { args[1] = subjects[i]; });
}
BENCHMARK(BM_TruncateDateToWeek);

void BM_TruncateDateTimeToHour(benchmark::State& state) {
  const auto& subjects = datetimes();
  run_calls(state, "temporal.truncate", {ZelkValue("hour"), ZelkValue()},
            [&](std::vector<ZelkValue>& args, std::size_t i) { args[1] = subjects[i]; });
}
BENCHMARK(BM_TruncateDateTimeToHour);

}  // namespace
