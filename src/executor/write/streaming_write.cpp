/*
 * Turns a writing statement into a pull cursor: each plan is either applied to its input one row
 * at a time or run whole into a buffer, and one source walks the plans of a UNION in order. The
 * opening functions build a MutableStatementSource, whose open_branch asks streaming_input which
 * way the current plan goes; next_row drains that branch before it opens the next. The branches
 * share one MutableExecutor, so the entities it records add up until check_statement_end takes
 * them after the last branch.
 */
#include "executor/write/streaming_write.hpp"

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "executor/chain_guard.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/pull/builder.hpp"
#include "executor/pull/naming_source.hpp"
#include "executor/pull/shape.hpp"
#include "executor/read/row_sets.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_statement.hpp"
#include "executor/write/write_support.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

// The input of a root that the streaming road applies row by row, or none
// when the plan runs at once.
std::optional<OpIndex> streaming_input(const PhysicalPlan& plan) {
  // A root index outside the operator array gives no input, so such a plan goes to
  // execute_plan_rows and StreamingWriteCursor can index the root without a test of its own.
  if (plan.root >= plan.ops.size()) return std::nullopt;
  const PhysicalOp& root = plan.ops[plan.root];
  std::optional<OpIndex> input;
  if (const auto* o = root.get_if<CreateExec>()) input = o->input;
  if (const auto* o = root.get_if<MergeExec>()) input = o->input;
  if (const auto* o = root.get_if<SetExec>()) input = o->input;
  if (const auto* o = root.get_if<RemoveExec>()) input = o->input;
  if (!input || *input >= plan.ops.size()) return std::nullopt;
  if (!input_streams(plan, *input) || !subtree_is_fully_streaming(plan, *input)) {
    return std::nullopt;
  }
  return input;
}

// The root write operator of the streaming road applied to one row.
WriteResult apply_root(MutableExecutor& ex, const PhysicalOp& root, Row& row) {
  if (const auto* o = root.get_if<CreateExec>()) {
    for (const auto& part : o->pattern.parts) {
      if (auto done = ex.apply_create_pattern_part(row, part); !done) return done;
    }
    return {};
  }
  if (const auto* o = root.get_if<MergeExec>()) {
    // The root's rows are dropped: only the writes of every match count.
    return ex.apply_merge(std::move(row), o->pattern_part, o->actions, nullptr);
  }
  if (const auto* o = root.get_if<SetExec>()) {
    return ex.apply_set_items(row, o->items);
  }
  // Dereferenced below without a test: streaming_input accepts just Create, Merge, Set and Remove
  // roots, and the first three have returned above.
  const auto* remove = root.get_if<RemoveExec>();
  for (const auto& item : remove->items) {
    if (auto done = ex.apply_remove_item(row, item); !done) return done;
  }
  return {};
}

// Applies the root to every input row during the first pull, then answers
// the end; it never yields a row.
class StreamingWriteCursor final : public RowSource {
 public:
  StreamingWriteCursor(RowSourcePtr input, const PhysicalPlan& plan, MutableExecutor& executor)
      : input_(std::move(input)), root_(plan.ops[plan.root]), executor_(executor) {}

  PullResult next_row(Row&) override {
    // The input is moved out on the first pull, so a further pull answers the end and applies no
    // write twice. The local owner also frees the input when this call returns, after an error as
    // well as at the end.
    if (!input_) return false;
    RowSourcePtr input = std::move(input_);
    Row row;
    for (;;) {
      PullResult pulled = input->next_row(row);
      if (!pulled) return pulled;
      if (!*pulled) return false;
      // The tick stands between pulling a row and writing it, so a statement out of time stops
      // before this row's writes; those of earlier rows stay in the graph.
      if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
      if (auto done = apply_root(executor_, root_, row); !done) {
        return std::unexpected(std::move(done.error()));
      }
    }
  }

 private:
  RowSourcePtr input_;
  const PhysicalOp& root_;
  MutableExecutor& executor_;
};

// The plans of one writing statement run one after the other with one
// write executor, each opened when the previous one is exhausted; the
// existence checks deferred by any of them are made after the last.
class MutableStatementSource final : public RowSource {
 public:
  MutableStatementSource(store::InMemoryGraph& graph, std::vector<const PhysicalPlan*> plans,
                         std::shared_ptr<const ParamMap> params, bool defer_existence,
                         bool distinct)
      : executor_(graph, std::move(params), std::nullopt, defer_existence),
        plans_(std::move(plans)) {
    if (distinct) seen_.emplace();
  }

  // Opens the current plan: builds the streaming cursor, or runs the plan.
  std::expected<void, ExecutorError> open_branch() {
    const PhysicalPlan& plan = *plans_[branch_];
    clear_eval_error();
    // On this road the opening only builds the input, and the writes wait for the first pull. On
    // the other road below, the plan has made all its writes by the time open_branch returns.
    if (auto input = streaming_input(plan)) {
      // The input's scans, if any, must not assume a store nobody changes.
      const StoreStableScope unstable(false);
      auto built = build_streaming_dispatch(plan, *input, executor_.graph(),
                                            executor_.shared_params(), std::nullopt);
      if (!built) return std::unexpected(std::move(built.error()));
      current_ = std::make_unique<StreamingWriteCursor>(std::move(*built), plan, executor_);
      return {};
    }
    auto rows = executor_.execute_plan_rows(plan);
    if (!rows) return std::unexpected(std::move(rows.error()));
    current_ = std::make_unique<BufferedRowSource>(std::move(*rows));
    return {};
  }

  PullResult next_row(Row& out) override {
    while (branch_ < plans_.size()) {
      if (!current_) {
        if (auto opened = open_branch(); !opened) return std::unexpected(std::move(opened.error()));
      }
      PullResult pulled = current_->next_row(out);
      if (!pulled) return pulled;
      if (!*pulled) {
        current_.reset();
        ++branch_;
        continue;
      }
      // The set lasts for the whole statement, so a row is dropped when this branch or an earlier
      // one gave it. With x, x from the first part and x, y from the second, the caller receives x
      // and y.
      if (seen_ && !seen_->insert(out)) continue;
      return true;
    }
    // Reached only when the last branch is exhausted, so a caller that stops pulling early skips
    // these checks. The flag is set before the check runs, so later pulls just answer the end.
    if (!checked_) {
      checked_ = true;
      if (auto checked = check_statement_end(executor_); !checked) {
        return std::unexpected(std::move(checked.error()));
      }
    }
    return false;
  }

 private:
  MutableExecutor executor_;
  std::vector<const PhysicalPlan*> plans_;
  std::size_t branch_ = 0;
  // Declared after executor_ and therefore destroyed before it: a StreamingWriteCursor held here
  // refers to that executor.
  RowSourcePtr current_;
  std::optional<NamedRowSet> seen_;
  bool checked_ = false;
};

}  // namespace

bool plan_streams_writes(const PhysicalPlan& plan) { return streaming_input(plan).has_value(); }

BuildResult open_mutable_plan_cursor(store::InMemoryGraph& graph, const PhysicalPlan& plan,
                                     ParamMap params) {
  auto source = std::make_unique<MutableStatementSource>(
      graph, std::vector<const PhysicalPlan*>{&plan},
      std::make_shared<const ParamMap>(std::move(params)), plan_defers_existence(plan), false);
  // Opened before the cursor is handed out, so that an error of a plan run at once fails the
  // opening; next_row then finds current_ set and does not open the branch again.
  if (auto opened = source->open_branch(); !opened) return std::unexpected(std::move(opened.error()));
  return source;
}

namespace {

BuildResult open_union_cursor(store::InMemoryGraph& graph, const CompiledQuery& query, ParamMap params) {
  // Must come before the moves below, which give params away. A refused count ends the statement
  // before a plan is opened.
  if (auto ok = check_statement_counts(query, EvalContext{graph, params}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  if (query.union_parts.empty()) return open_mutable_plan_cursor(graph, query.plan, std::move(params));
  std::vector<const PhysicalPlan*> plans{&query.plan};
  bool distinct = false;
  for (const UnionPlan& part : query.union_parts) {
    plans.push_back(&part.plan);
    // One part that is not ALL makes the whole result distinct, rows of the ALL parts included.
    distinct = distinct || !part.all;
  }
  return std::make_unique<MutableStatementSource>(
      graph, std::move(plans), std::make_shared<const ParamMap>(std::move(params)),
      statement_defers_existence(query), distinct);
}

}  // namespace

BuildResult open_mutable_union_cursor(store::InMemoryGraph& graph, const CompiledQuery& query,
                                      ParamMap params) {
  if (auto refused = chain_refusal(query)) return std::unexpected(std::move(*refused));
  // Opening can already run a whole plan, so it happens inside the chain room; the wrapped cursor
  // gets the same depth because later pulls run plans too.
  auto cursor = with_room_source(
      with_chain_room(query.chain_depth,
                      [&] { return open_union_cursor(graph, query, std::move(params)); }),
      query.chain_depth);
  return naming_errors(std::move(cursor), query);
}

}  // namespace zelk::executor
