// REDUCE that wraps its accumulator ([a]) builds a value one level deeper per
// element. A million levels are built, returned, compared, grouped, sorted
// and released without a native frame per level, on the main thread and on
// a thread with a small stack; a builtin whose walk cannot follow such a
// value refuses it with an error. Small REDUCEs and list builtins answer as
// before.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "read_support.hpp"
#include "sanitized.hpp"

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

TEST(DeepReduce, BuiltinsThatCannotFollowTheDepthRefuseIt) {
  // These walks recurse until the stack guard stops them, which on the main
  // thread's 8 MiB stack can be past 64Ki frames. ThreadSanitizer records
  // every active frame in a fixed table of 64Ki entries and writes past its
  // end beyond that (a crash, or a corrupted neighbour), so under it the
  // walks run on a small stack only, where the guard stops them well within
  // the table. That stack must hold the room a statement asks of its thread
  // (a little over 1 MiB), or the statement moves to a helper thread whose
  // 8 MiB stack lets the walks past the table again.
  void (*on_stacks)(const std::function<void()>&) = on_both_stacks;
  if (build_info::kThreadSanitized) {
    on_stacks = [](const std::function<void()>& fn) {
      analyzer::testing::run_on_small_stack(std::size_t{3} << 19, fn);
    };
  }
  on_stacks([] {
    ReadFixture f;
    for (const std::string& call : {"list.flatten(" + kDeep + ", 2000000)", "type.of(" + kDeep + ")"}) {
      SCOPED_TRACE(call);
      EXPECT_EQ(f.error("RETURN " + call + " AS v"), "value nested too deeply");
    }
  });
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
