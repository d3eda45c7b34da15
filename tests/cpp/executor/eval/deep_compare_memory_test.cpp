// Comparing values nested past the levels a thread recurses through
// natively (64) walks the rest with a stack that takes memory. Running out
// of it never ends the process: every comparison (==, value_eq, the orders,
// path equality) either answers as it answers with memory or throws
// std::bad_alloc, and every statement that compares (=, <, IN, ORDER BY,
// DISTINCT, grouping) either gives its rows or fails, whichever allocation
// is the one that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "executor/allocation_failures.hpp"
#include "executor/eval/compare.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/read/read_support.hpp"

namespace zelk::executor {
namespace {

using List = ZelkValue::List;

// `levels` of one-element lists (or, for maps, {k: ...}) around `core`.
ZelkValue nested(int levels, ZelkValue core, bool maps = false) {
  ZelkValue v = std::move(core);
  for (int i = 0; i < levels; ++i) {
    if (maps) {
      ValueMap m;
      m.insert_or_assign("k", std::move(v));
      v = ZelkValue(std::move(m));
    } else {
      v = ZelkValue(List{std::move(v)});
    }
  }
  return v;
}

// `levels` of [a, a] around `core`: shared parts.
ZelkValue doubled(int levels, ZelkValue core) {
  ZelkValue v = std::move(core);
  for (int i = 0; i < levels; ++i) v = ZelkValue(List{v, v});
  return v;
}

struct Pair {
  const char* name;
  ZelkValue a;
  ZelkValue b;  // a value like `a` but for its deepest leaf
};

std::vector<Pair> deep_pairs(int levels) {
  std::vector<Pair> out;
  out.push_back({"lists", nested(levels, ZelkValue(1)), nested(levels, ZelkValue(2))});
  out.push_back({"maps", nested(levels, ZelkValue(1), true), nested(levels, ZelkValue(2), true)});
  out.push_back({"equal lists", nested(levels, ZelkValue(1)), nested(levels, ZelkValue(1.0))});
  // Shared parts below the native levels: 2^12 leaves each.
  out.push_back({"doubled", nested(levels, doubled(12, ZelkValue(1))), nested(levels, doubled(12, ZelkValue(1)))});
  return out;
}

// Runs `compare` with memory and then with every allocation failing: the
// answer is the same, or std::bad_alloc was thrown.
template <class T>
void same_or_out_of_memory(const char* what, const std::function<T()>& compare) {
  const T expected = compare();
  const zelk::test::FailAllocations failing;
  try {
    const T got = compare();
    EXPECT_TRUE(got == expected) << what;
  } catch (const std::bad_alloc&) {
    EXPECT_GT(failing.failed(), 0) << what;
  }
}

TEST(DeepCompareMemory, ComparisonsAnswerOrThrowWhenMemoryRunsOut) {
  if (!zelk::test::allocations_replaced()) GTEST_SKIP() << zelk::test::allocations_not_replaced();
  for (const int levels : {65, 100, 10000}) {
    for (const Pair& p : deep_pairs(levels)) {
      SCOPED_TRACE(std::string(p.name) + " nested " + std::to_string(levels));
      same_or_out_of_memory<bool>("==", [&] { return p.a == p.b; });
      same_or_out_of_memory<bool>("== itself", [&] { return p.a == p.a; });
      same_or_out_of_memory<bool>("value_eq", [&] { return value_eq(p.a, p.b); });
      same_or_out_of_memory<bool>("same_value", [&] { return same_value(p.a, p.b); });
      same_or_out_of_memory<std::partial_ordering>("compare_values",
                                                   [&] { return compare_values(p.a, p.b); });
      same_or_out_of_memory<std::weak_ordering>("compare_values_total",
                                                [&] { return compare_values_total(p.a, p.b); });
      same_or_out_of_memory<std::partial_ordering>("range_comparison",
                                                   [&] { return range_comparison(p.a, p.b); });
      same_or_out_of_memory<bool>("IN", [&] {
        return eval_in(p.a, ZelkValue(List{p.b, p.a})) == ZelkValue(true);
      });
      // A sort whose comparisons run out of memory part way.
      same_or_out_of_memory<bool>("sort", [&] {
        List values{p.b, p.a, p.b, p.a};
        std::sort(values.begin(), values.end(),
                  [](const ZelkValue& x, const ZelkValue& y) { return compare_values_total(x, y) < 0; });
        return values.front() == p.a;
      });
    }
  }
}

TEST(DeepCompareMemory, PathEqualityAllocatesNothing) {
  if (!zelk::test::allocations_replaced()) GTEST_SKIP() << zelk::test::allocations_not_replaced();
  // Paths sharing a prefix and branching, built step by step.
  PathIdList walk;
  for (std::uint64_t id = 1; id <= 100; ++id) walk.push_back(id);
  PathIdList branch = walk.prefix(60);
  for (std::uint64_t id = 61; id <= 100; ++id) branch.push_back(id);
  PathIdList other = walk.prefix(60);
  for (std::uint64_t id = 61; id <= 100; ++id) other.push_back(id == 99 ? 0 : id);
  const PathIdList copy(std::vector<std::uint64_t>(walk.to_vector()));
  const PathIdList shorter = walk.prefix(99);
  const ZelkValue path(ZelkPath{walk, branch});
  const ZelkValue same_path(ZelkPath{copy, branch});
  const ZelkValue other_path(ZelkPath{walk, other});
  const zelk::test::FailAllocations failing;
  const bool answers[] = {walk == branch, walk == copy,        walk == other,
                          walk == shorter, path == same_path, path == other_path};
  EXPECT_EQ(failing.failed(), 0);
  EXPECT_TRUE(answers[0] && answers[1] && !answers[2] && !answers[3] && answers[4] && !answers[5]);
}

// The statements of every relation over deep values, run with the first N
// allocations spared and every later one failing, for every N up to a run
// that needs no more: each run gives the rows a run with memory gives, or
// fails (an error, or std::bad_alloc, which the statement road turns into
// "statement ran out of memory").
TEST(DeepCompareMemory, StatementsComparingDeepValuesAnswerOrFail) {
  if (!zelk::test::allocations_replaced()) GTEST_SKIP() << zelk::test::allocations_not_replaced();
  const char* const statements[] = {
      "RETURN $a = $b AS eq, $a <> $a AS ne, $a < $b AS lt",
      "RETURN $a IN [$b, $a] AS found",
      "UNWIND [$b, $a, $b] AS v RETURN v = $a AS first ORDER BY v",
      "UNWIND [$b, $a, $b] AS v WITH DISTINCT v RETURN count(*) AS c",
      "UNWIND [$b, $a, $b] AS v RETURN v = $b AS is_b, count(*) AS c ORDER BY c",
      "UNWIND [$b, $a, $b] AS v WITH v, count(*) AS c RETURN c ORDER BY c",
      "UNWIND [$b, $a] AS v WITH v WHERE v < $b RETURN count(*) AS c",
  };
  for (const int levels : {100, 10000}) {
    for (const Pair& p : deep_pairs(levels)) {
      test::ReadFixture f;
      f.param("a", p.a);
      f.param("b", p.b);
      for (const char* text : statements) {
        SCOPED_TRACE(std::string(p.name) + " nested " + std::to_string(levels) + ": " + text);
        const compiler::CompiledQuery query = f.compile(text);
        const auto run = [&]() -> std::optional<std::vector<std::string>> {
          const Executor executor(f.graph, f.params, std::nullopt);
          auto rows = execute_compiled(executor, query);
          if (!rows) return std::nullopt;
          std::vector<std::string> out;
          for (const Row& row : *rows) {
            std::string line;
            row.for_each_entry([&](const RowEntry& e) {
              line += e.value().is_bool() || e.value().is_int() ? e.value().debug() : "v";
              line += ';';
            });
            out.push_back(std::move(line));
          }
          return out;
        };
        const auto expected = run();
        ASSERT_TRUE(expected);
        for (long spared = 0;; ++spared) {
          std::optional<std::vector<std::string>> got;
          bool failed = false;
          long failures = 0;
          {
            const zelk::test::FailAllocations failing(spared);
            try {
              got = run();
            } catch (const std::bad_alloc&) {
              failed = true;
            }
            failures = failing.failed();
          }
          if (got) {
            EXPECT_EQ(*got, *expected) << "spared " << spared;
          }
          if (!failed && failures == 0) break;
          ASSERT_LT(spared, 100000) << "the statement never ran through";
        }
      }
    }
  }
}

}  // namespace
}  // namespace zelk::executor
