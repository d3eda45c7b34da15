// The parallel read road builds its stages per run and splits a stage only
// when its input is large: one compiled plan run again and again, with
// parameters that switch its key scan between a handful of nodes and more
// than the split size, gives the sequential road's rows and errors on every
// run, whichever way each run goes.
#include <gtest/gtest.h>

#include "executor/read/executor.hpp"
#include "executor/read/worker_pool.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

using namespace compiler;
using store::StoredIndexKind;

constexpr int kLarge = 21000;  // nodes with x = 1: above the split size
constexpr int kSmall = 40;     // nodes with x = 2
constexpr int kFew = 5;        // nodes with x = 7

// Nodes :B numbered by i, x = 1 for the first kLarge, then 2, then 7.
void fill(ReadFixture& f) {
  for (int i = 0; i < kLarge + kSmall + kFew; ++i) {
    const std::int64_t x = i < kLarge ? 1 : i < kLarge + kSmall ? 2 : 7;
    f.node({"B"}, {{"x", x}, {"i", std::int64_t{i}}});
  }
}

using Outcome = ParallelRun;

Outcome run_plan(const ReadFixture& f, const CompiledQuery& q) { return run_parallel_plan(f, q.plan); }

Outcome sequential(const ReadFixture& f, const std::string& text) {
  Outcome out;
  out.error = f.error(text);
  if (out.error.empty()) out.lines = f.lines(text);
  return out;
}

// $x picks the key (1: large, 2: small, 7: a few, 3: none); $z is an i that
// the division by (i - $z) meets, or -1 for none.
struct KeyRun {
  std::int64_t x;
  std::int64_t z;
};
constexpr KeyRun kRuns[] = {{2, -1}, {1, -1}, {2, -1}, {7, -1}, {1, 20500}, {2, kLarge + 3},
                         {3, -1}, {1, -1},  {7, kLarge + kSmall + 4}, {2, -1}};

const char* const kQueries[] = {
    "MATCH (n:B {x: $x}) RETURN n.i AS i",
    "MATCH (n:B {x: $x}) WHERE n.i % 3 = 1 RETURN n.i * 2 AS y, n.x AS x",
    "MATCH (n:B {x: $x}) RETURN n.i AS i, 100 / (n.i - $z) AS q",
    "MATCH (n:B {x: $x}) WHERE 100 / (n.i - $z) >= 0 RETURN n.i AS i",
    "MATCH (n:B {x: $x}) WITH DISTINCT n.i % 10 AS d RETURN d",
    // More stages than a run keeps in place: each DISTINCT ends one.
    "MATCH (n:B {x: $x}) WITH DISTINCT n.i % 50 AS a WITH DISTINCT a % 20 AS b "
    "WITH DISTINCT b % 10 AS c WITH DISTINCT c % 5 AS d WITH DISTINCT d % 3 AS e RETURN e",
    "MATCH (n:B {x: $x}) MATCH (m:B {x: 7}) WHERE m.i % 2 = 0 RETURN n.i AS a, m.i AS b",
    // Many filters and projections in one stage.
    "MATCH (n:B {x: $x}) WITH n, n.i AS i WHERE i > 1 WITH n, i WHERE i % 2 = 0 "
    "WITH n, i + 1 AS j WHERE j > 3 WITH n, j WHERE 100 / (n.i - $z) > -1000 "
    "WITH n, j * 2 AS k WHERE k > 0 WITH n, k WHERE n.x = $x "
    "WITH n, k WHERE k % 3 <> 5 RETURN n.i AS i, k",
};

TEST(ParallelRoadSetup, OnePlanOverSmallAndLargeInputsAnswersAsTheSequentialRoad) {
  for (const bool indexed : {true, false}) {
    ReadFixture f;
    fill(f);
    if (indexed) f.index(StoredIndexKind::Range, "B", "x");
    f.param("x", ZelkValue(std::int64_t{1}));
    f.param("z", ZelkValue(std::int64_t{-1}));
    for (const char* text : kQueries) {
      const CompiledQuery q = f.compile(text);
      ASSERT_TRUE(plan_is_parallel_safe(q)) << text;
      for (const KeyRun& run : kRuns) {
        f.param("x", ZelkValue(run.x));
        f.param("z", ZelkValue(run.z));
        const Outcome got = run_plan(f, q);
        Outcome want = sequential(f, text);
        want.parallel = got.parallel;
        EXPECT_EQ(got, want) << text << " x=" << run.x << " z=" << run.z
                             << " indexed=" << indexed;
        // With the index only the key's own nodes are candidates: the
        // large key splits, the others stay on the calling thread.
        if (indexed && std::string(text).find("MATCH (m") == std::string::npos) {
          EXPECT_EQ(got.parallel, run.x == 1) << text << " x=" << run.x;
        }
      }
    }
  }
}

TEST(ParallelRoadSetup, RepeatedSmallRunsKeepTheirRows) {
  // A plan whose stages are built anew by every run: the rows of one run
  // are never seen by the next, and a long chain of operators (more than
  // a stage keeps in place) answers as a short one.
  ReadFixture f;
  fill(f);
  f.index(StoredIndexKind::Range, "B", "x");
  std::string text = "MATCH (n:B {x: $x}) WITH n, n.i AS v0";
  for (int i = 1; i <= 16; ++i) {
    text += " WITH n, v" + std::to_string(i - 1) + " + 1 AS v" + std::to_string(i) + " WHERE v" +
            std::to_string(i) + " > " + std::to_string(i);
  }
  text += " RETURN n.i AS i, v16";
  const CompiledQuery q = f.compile(text);
  ASSERT_TRUE(plan_is_parallel_safe(q));
  for (const std::int64_t x : {7, 2, 7, 1, 7, 3}) {
    f.param("x", ZelkValue(x));
    const Outcome got = run_plan(f, q);
    Outcome want = sequential(f, text);
    want.parallel = got.parallel;
    EXPECT_EQ(got, want) << "x=" << x;
    EXPECT_EQ(got.parallel, x == 1) << "x=" << x;
  }
}

}  // namespace
}  // namespace zelk::executor::test
