// REDUCE that wraps its accumulator ([a]) builds a value one level deeper per
// element. A million levels are built, returned, compared, grouped, sorted
// and released without a native frame per level, on the main thread and on
// a thread with a small stack; the builtins that walk such a value answer
// it, or refuse it by a depth limit of their own, alike on every stack.
// Small REDUCEs and list builtins answer as before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using Lines = std::vector<std::string>;

const std::string kDeep = "reduce(a = [], x IN range(1, 1000000) | [a])";

// Runs fn on the calling thread and on a thread with a 1 MiB stack.
void on_both_stacks(const std::function<void()>& fn) {
  fn();
  bool ran = false;
  analyzer::testing::run_on_small_stack(1024 * 1024, [&] {
    fn();
    ran = true;
  });
  EXPECT_TRUE(ran);
}

TEST(DeepReduce, AMillionLevelsAreBuiltUsedAndReleased) {
  on_both_stacks([] {
    ReadFixture f;
    EXPECT_EQ(f.lines("RETURN size(" + kDeep + ") AS n"), Lines{"1"});
    EXPECT_EQ(f.lines("WITH " + kDeep + " AS d RETURN d = d AS same, d <> [] AS other, size(d) AS n"),
              Lines{"true | true | 1"});
    // The whole value as a result: copied into the result row, measured
    // where the row is hydrated and refused (deeper than a result may
    // nest), then released with the row.
    EXPECT_EQ(f.error("RETURN " + kDeep + " AS d"),
              "result value is nested too deeply to convert (more than 10000 levels of lists and maps)");
    // Grouping, DISTINCT and ordering key and compare the deep values.
    const std::string two = "UNWIND [2, 1, 2] AS i WITH i, reduce(a = [i], x IN range(1, 300000) | [a]) AS d ";
    EXPECT_EQ(f.lines(two + "RETURN count(DISTINCT d) AS c"), Lines{"2"});
    EXPECT_EQ(f.lines(two + "RETURN i, count(*) AS c ORDER BY i"), (Lines{"1 | 1", "2 | 2"}));
    EXPECT_EQ(f.lines(two + "RETURN i ORDER BY d DESC"), (Lines{"2", "2", "1"}));
    EXPECT_EQ(f.lines(two + "WITH min(d) AS m RETURN m = reduce(a = [1], x IN range(1, 300000) | [a]) AS same"),
              Lines{"true"});
  });
}

// Argument, n UNWINDs, the aggregation: a chain of n + 2 operators.
std::string unwinds(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "UNWIND [1] AS x" + std::to_string(i) + " ";
  return text + "RETURN count(*) AS c";
}

TEST(DeepReduce, BuiltinsFollowAnyDepthWithOneOutcomeOnEveryStack) {
  // The builtins that walk a nested value keep the levels they are inside
  // on the heap: each statement has one outcome, whatever the thread's
  // stack and whatever ran on the thread before it (a chain at the limit
  // runs on a helper with a larger stack, which must not serve the next
  // statement).
  // Far deeper than a native frame per level could follow on any stack.
  const std::string deep = "reduce(a = [], x IN range(1, 300000) | [a])";
  const std::string deep_map = "reduce(a = {v: 1}, x IN range(1, 300000) | {k: a})";
  const std::string other_map = "reduce(a = {w: 2}, x IN range(1, 300000) | {k: a})";
  // Each statement with its outcome: its one row, or "error: " and its
  // refusal.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"list.flatten(" + deep + ", 600000)", "[]"},
      {"list.flatten(" + deep + ", 299999)", "[[]]"},
      {"size(type.of(" + deep + "))", "1800009"},
      {"type.of(" + deep + ") STARTS WITH 'LIST<LIST<LIST<'", "true"},
      // A list whose elements' types differ is a LIST<ANY> at any depth.
      {"type.of(reduce(a = [], x IN range(1, 300000) | [a, 1]))", "'LIST<ANY>'"},
      // A value built by doubling (2^5000 paths) types its 5001 distinct
      // lists once each.
      {"size(type.of(reduce(a = [], x IN range(1, 5000) | [a, a])))", "30009"},
      {"type.is(" + deep + ", 'LIST<ANY>')", "true"},
      {"json.encode(" + deep + ")",
       "error: `json.encode` cannot write a value nested more than 1000 levels deep"},
      {"size(keys(map.flatten(" + deep_map + "))[0])", "600001"},
      {"size(keys(map.flatten(map.deep_merge(" + deep_map + ", " + other_map + "))))", "2"},
  };
  Lines want;
  for (const auto& [call, outcome] : cases) want.push_back(call + " -> " + outcome);
  const auto outcomes = [&](bool after_a_chain) {
    ReadFixture f;
    // A chain at the limit first, from this thread.
    if (after_a_chain) {
      EXPECT_EQ(f.lines(unwinds(9998)), Lines{"1"});
    }
    Lines out;
    for (const auto& [call, outcome] : cases) {
      const std::string statement = "RETURN " + call + " AS v";
      const std::string got = outcome.starts_with("error: ") ? "error: " + f.error(statement)
                                                             : f.lines(statement).at(0);
      out.push_back(call + " -> " + got);
    }
    return out;
  };
  EXPECT_EQ(outcomes(false), want);
  for (const std::size_t stack : {std::size_t{256} << 10, std::size_t{1} << 20}) {
    for (const bool after_a_chain : {false, true}) {
      SCOPED_TRACE(std::to_string(stack) + (after_a_chain ? " after a chain" : ""));
      Lines got;
      analyzer::testing::run_on_small_stack(stack, [&] { got = outcomes(after_a_chain); });
      EXPECT_EQ(got, want);
    }
  }
  // On the calling thread after a chain too.
  EXPECT_EQ(outcomes(true), want);
}

TEST(DeepReduce, AnswersOfReduceAndListBuiltinsAreUnchanged) {
  ReadFixture f;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"reduce(a = [], x IN [1, 2, 3] | [a])", "[[[[]]]]"},
      {"reduce(a = [], x IN [1, 2] | [a, x])", "[[[], 1], 2]"},
      {"reduce(a = [0], x IN [1, 2] | [x] + a)", "[2, 1, 0]"},
      {"reduce(a = [], x IN [1, 2] | [a, a])", "[[[], []], [[], []]]"},
      {"reduce(s = 0, x IN [1, 2, 3] | s + x)", "6"},
      {"reduce(a = {}, x IN [1, 2] | {k: a, x: x})", "{k: {k: {}, x: 1}, x: 2}"},
      {"reduce(a = [], x IN [1, 2] | list.append(a, x))", "[1, 2]"},
      {"reduce(a = [], x IN [1, 2] | coalesce(a, []) + [size(a)])", "[0, 1]"},
  };
  for (const auto& [expr, want] : cases) {
    SCOPED_TRACE(expr);
    EXPECT_EQ(f.lines("RETURN " + expr + " AS v"), Lines{want});
  }
  // Lists read from a variable by builtins of two or more arguments.
  EXPECT_EQ(f.lines("WITH [1, 2, 3] AS l, 2 AS i RETURN list.at(l, i), list.contains(l, i), "
                    "list.index_of(l, 3), list.concat(l, l, [i]), size(l)"),
            Lines{"3 | true | 2 | [1, 2, 3, 1, 2, 3, 2] | 3"});
  f.param("p", ZelkValue(ZelkValue::List{ZelkValue(1), ZelkValue(2)}));
  EXPECT_EQ(f.lines("RETURN list.append($p, 3) AS v, $p AS p"), Lines{"[1, 2, 3] | [1, 2]"});
}

}  // namespace
}  // namespace zelk::executor::test
