// Profiling: the per-operator counters of metered cursors.
#include "executor/profile.hpp"

#include <gtest/gtest.h>

#include "pull_support.hpp"

namespace zelk::executor::test {
namespace {

// Runs the text with a collector installed and returns the counters keyed by operator index. The
// guard's scope covers building and draining, since pull_rows does both before it returns. Callers
// compile the same text again to learn which index belongs to which operator.
MetricsCollector::Snapshot profile(const PullFixture& f, const std::string& text,
                                   bool expect_ok = true) {
  auto collector = std::make_shared<MetricsCollector>();
  {
    CollectorGuard guard(collector);
    auto rows = f.pull_rows(text);
    EXPECT_EQ(rows.has_value(), expect_ok) << text;
  }
  return collector->snapshot();
}

TEST(PullProfile, RootRowsAndCalls) {
  PullFixture f;
  const compiler::CompiledQuery query = f.compile("UNWIND [1, 2, 3] AS x RETURN x");
  auto metrics = profile(f, "UNWIND [1, 2, 3] AS x RETURN x");
  // Checked first because operator[] on the next lines would insert a zero entry for a missing
  // index.
  ASSERT_TRUE(metrics.contains(query.plan.root));
  EXPECT_EQ(metrics[query.plan.root].rows, 3u);
  // Three pulls give rows and a fourth reports the end.
  EXPECT_EQ(metrics[query.plan.root].calls, 4u);
  // Every operator of the plan is metered, the Argument leaf included.
  EXPECT_EQ(metrics.size(), query.plan.ops.size());
}

TEST(PullProfile, ALimitStopsItsScan) {
  PullFixture f;
  for (int i = 0; i < 500; ++i) f.node({"L"});
  const std::string text = "MATCH (n:L) RETURN n LIMIT 1";
  const compiler::CompiledQuery query = f.compile(text);
  auto metrics = profile(f, text);
  // Starts one past the last index, meaning not found; the ASSERT_LT below stops the test if no
  // label scan is in the plan.
  std::size_t scan = query.plan.ops.size();
  for (std::size_t i = 0; i < query.plan.ops.size(); ++i) {
    if (query.plan.ops[i].is<compiler::NodeByLabelScanExec>()) scan = i;
  }
  ASSERT_LT(scan, query.plan.ops.size());
  EXPECT_EQ(metrics[scan].rows, 1u);
  // After its single row the limit must not pull again; asking the scan for its end would make
  // this 2.
  EXPECT_EQ(metrics[scan].calls, 1u);
}

TEST(PullProfile, AFailingOperatorCountsOneCallAndNoRow) {
  auto collector = std::make_shared<MetricsCollector>();
  RowSourcePtr cursor;
  {
    CollectorGuard guard(collector);
    cursor = wrap_metered(5, std::make_unique<FailingSource>("boom"));
  }
  Row row;
  EXPECT_FALSE(cursor->next_row(row).has_value());
  // Counted after the guard is gone: the cursor holds the collector.
  EXPECT_EQ(collector->snapshot()[5], (OperatorProfile{0, collector->snapshot()[5].elapsed_ns, 1}));
  // Without a collector nothing is wrapped.
  auto plain = std::make_unique<ArgumentSource>();
  // The address is noted before the move; getting the same one back shows that no wrapper was put
  // around the cursor.
  RowSource* raw = plain.get();
  EXPECT_EQ(wrap_metered(5, std::move(plain)).get(), raw);
}

TEST(PullProfile, CollectorsDoNotLeakBetweenStatements) {
  PullFixture f;
  auto first = profile(f, "UNWIND [1, 2] AS x RETURN x");
  auto second = profile(f, "UNWIND [1, 2, 3] AS x RETURN x");
  // Takes the root index from a third text, which relies on the list's length not changing the
  // plan's numbering.
  const auto root = f.compile("UNWIND [1] AS x RETURN x").plan.root;
  EXPECT_EQ(first[root].rows, 2u);
  EXPECT_EQ(second[root].rows, 3u);
  auto unused = std::make_shared<MetricsCollector>();
  { CollectorGuard guard(unused); }
  EXPECT_EQ(current_collector(), nullptr);
  ASSERT_TRUE(f.pull_rows("UNWIND [1] AS x RETURN x").has_value());
  EXPECT_TRUE(unused->snapshot().empty());
}

TEST(PullProfile, UnionPartsAddIntoSharedIndexes) {
  PullFixture f;
  const std::string text = "UNWIND [1, 2] AS x RETURN x UNION ALL UNWIND [3, 4, 5] AS x RETURN x";
  const compiler::CompiledQuery query = f.compile(text);
  // The sums below need both parts to use the same root index. Then rows are 2 + 3 and calls are
  // (2 + 1) + (3 + 1), one end pull for each part.
  ASSERT_EQ(query.plan.root, query.union_parts[0].plan.root);
  auto metrics = profile(f, text);
  EXPECT_EQ(metrics[query.plan.root].rows, 5u);
  EXPECT_EQ(metrics[query.plan.root].calls, 7u);
}

TEST(PullProfile, NestedPlansCountEveryBuild) {
  PullFixture f;
  const std::string text =
      "UNWIND [1, 2, 3] AS x CALL { WITH x UNWIND range(1, x) AS y RETURN y } RETURN x, y";
  EXPECT_EQ(f.both(text).size(), 6u);
  const compiler::CompiledQuery query = f.compile(text);
  std::size_t body = query.plan.ops.size();
  for (const compiler::PhysicalOp& op : query.plan.ops) {
    // Finds the root of the subquery's body, whose counters add up over its builds: the calls are
    // 2 + 3 + 4 = 9.
    if (const auto* call = op.get_if<compiler::CallSubqueryExec>()) body = call->inner;
  }
  ASSERT_LT(body, query.plan.ops.size());
  auto metrics = profile(f, text);
  // Three builds of the body: 1 + 2 + 3 rows, each build pulled once more
  // for its end.
  EXPECT_EQ(metrics[body].rows, 6u);
  EXPECT_EQ(metrics[body].calls, 9u);
  EXPECT_EQ(metrics[query.plan.root].rows, 6u);
}

}  // namespace
}  // namespace zelk::executor::test
