/*
 * Filters, projects, unwinds and limits rows as sinks: a row enters through push, is tested or
 * rewritten, and goes on to the sink held in `down_`. The Step handed back tells the caller what
 * became of its row: Stop ends the run, Taken means the row may have been changed or used up, Kept
 * that it is still as it was. Filter, projection and unwind try a shortcut first (a precompiled
 * form, a shared slot, a parameter read in place) and fall back on eval_expr_result, whose error
 * ends the run. The functions over row vectors drive the same sinks through run_over, except
 * limit_rows, which cuts the vector itself. SKIP and LIMIT counts go through eval_row_count, both
 * in the check of the whole statement and when limit_rows applies them.
 */
#include "executor/read/row_ops.hpp"

#include <cmath>
#include <limits>
#include <set>
#include <type_traits>
#include <utility>
#include <variant>

#include "executor/read/match/bindings.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

namespace {

// The list carries values without saying which variable held them, so it can tell rows apart only
// when they fill the same slots: a row with just a = 1 and a row with just b = 1 give equal lists.
GroupKeyList row_keys(const Row& row) {
  GroupKeyList keys;
  keys.reserve(row.count());
  row.for_each_entry([&](const RowEntry& e) { keys.push_back(GroupValueKey::from_value(e.value())); });
  return keys;
}

// For a sink that wrote into its caller's row before pushing it on: even if the sink below answers
// Kept, the row is no longer what the caller passed, so the answer must be Taken.
Step forward_taken(Step s) noexcept { return s == Step::Stop ? Step::Stop : Step::Taken; }
// For a sink that pushed a row of its own: a Taken from below speaks of that row, while the
// caller's row is untouched and can be reused.
Step forward_kept(Step s) noexcept { return s == Step::Stop ? Step::Stop : Step::Kept; }

}  // namespace

bool DistinctRows::insert(const Row& row) { return seen_.insert(row_keys(row)).second; }

// The precompiled form answers first; Generic means it could not decide this row, and the general
// evaluator then does. Null drops the row just as False does. The filter leaves the row unchanged,
// so the Step from below is returned as it is, Taken included.
Step FilterSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  if (fast_) {
    switch (fast_->eval(row)) {
      case FastPredicate::Truth::True: return down_.push(row);
      case FastPredicate::Truth::False:
      case FastPredicate::Truth::Null: return Step::Kept;
      case FastPredicate::Truth::Generic: break;
    }
  }
  auto v = eval_expr_result(predicate_, row, ctx_.eval);
  if (!v) return ctx_.fail_eval(std::move(v.error()));
  if (!v->is_truthy()) return Step::Kept;
  return down_.push(row);
}

// The road is set up once, for one variable; a later call for another variable gets null. It needs
// a graph that stays fixed during the run. The sink below is asked before anything is set up here,
// so a refusal there leaves this filter working on rows alone.
NodeInput* FilterSink::node_input(VarId var) {
  if (node_road_) return node_road_->var == var ? this : nullptr;
  if (!fast_ || !ctx_.graph_fixed) return nullptr;
  NodeInput* down = down_.node_input(var);
  if (down == nullptr) return nullptr;
  const bool by_id = fast_->take_nodes(var);
  node_road_.emplace(NodeRoad{var, down, fast_->true_for_every_live_node(var), by_id, Row()});
  return this;
}

// Runs only after node_input has set `node_road_`, which is dereferenced without a test.
Step FilterSink::push_node(std::uint64_t id) {
  NodeRoad& road = *node_road_;
  // The shortcut holds for live nodes alone, so the node's record must exist; an id without one
  // goes through the ordinary test below.
  if (road.every_node && ctx_.graph.node_blob(id) != nullptr) return road.down->push_node(id);
  // The precompiled form reads the node's record once for all its
  // comparisons; the row is bound only when the general evaluator must
  // answer.
  FastPredicate::Truth truth;
  if (road.by_id) {
    truth = fast_->eval_node_id(id);
  } else {
    bind_node(road.row, road.var, id);
    truth = fast_->eval(road.row);
  }
  switch (truth) {
    case FastPredicate::Truth::True: return road.down->push_node(id);
    case FastPredicate::Truth::False:
    case FastPredicate::Truth::Null: return Step::Kept;
    case FastPredicate::Truth::Generic: break;
  }
  // On the id road nothing has been bound yet, so the kept row would still hold an earlier node,
  // or none, when the evaluator reads it.
  bind_node(road.row, road.var, id);
  auto v = eval_expr_result(predicate_, road.row, ctx_.eval);
  if (!v) return ctx_.fail_eval(std::move(v.error()));
  if (!v->is_truthy()) return Step::Kept;
  return road.down->push_node(id);
}

// An item without a name still gets a null entry, so that own_[i] stays the name of items_[i].
// Once `own_` is filled, operator[] reads from it instead of the plan's names.
void RowNames::copy_names() {
  own_.reserve(items_.size());
  for (const ResolvedProjection& item : items_) {
    own_.push_back(item.name ? std::make_shared<const std::string>(*item.name) : nullptr);
  }
}

std::optional<ExecutorError> project_item(Row& target, const Row& source,
                                          const ResolvedProjection& item, const ColumnName& name,
                                          const EvalContext& ctx) {
  // An unfilled slot falls through to the evaluator, which decides what the missing variable
  // yields.
  if (const auto* var = item.expr.get_if<ResolvedExpr::Variable>()) {
    if (const RowEntry* e = source.entry(var->id)) {
      target.set_named(item.output, name, e->slot_value());
      return std::nullopt;
    }
  }
  auto v = eval_expr_result(item.expr, source, ctx);
  if (!v) return from_eval(std::move(v.error()));
  target.set_named(item.output, name, SlotValue::make(std::move(*v)));
  return std::nullopt;
}

std::optional<ExecutorError> project_item_in_place(Row& row, const ResolvedProjection& item,
                                                   const ColumnName& name, const EvalContext& ctx) {
  if (const auto* var = item.expr.get_if<ResolvedExpr::Variable>()) {
    if (const RowEntry* e = row.entry(var->id)) {
      // The value is held in a local before the row is written, because `e` points into that same
      // row.
      SlotValue value = e->slot_value();
      row.set_named(item.output, name, std::move(value));
      return std::nullopt;
    }
  }
  auto v = eval_expr_result(item.expr, row, ctx);
  if (!v) return from_eval(std::move(v.error()));
  row.set_named(item.output, name, SlotValue::make(std::move(*v)));
  return std::nullopt;
}

ProjectionSink::ProjectionSink(PipelineContext& ctx, const compiler::ProjectionExec& op,
                               RowSink& down, bool apply_distinct, bool private_names)
    : ctx_(ctx), op_(op), down_(down), apply_distinct_(apply_distinct),
      names_(op.items, private_names) {
  // `fast_` runs parallel to op.items: an item without a precompiled form still takes a place,
  // since project() uses one index for the item, its name and its form.
  fast_.reserve(op.items.size());
  for (const ResolvedProjection& item : op.items) {
    // A bare variable is shared by project_item; only computed items gain.
    fast_.push_back(item.expr.is<ResolvedExpr::Variable>()
                        ? std::nullopt
                        : FastValue::compile(item.expr, ctx.graph));
  }
}

// `target` and `source` may be the same row (include_existing) or two different ones. The order of
// attempts is the precompiled form, then the filled slot of a bare variable, then the general
// evaluator; when the precompiled form returns false, nothing has been stored and the next attempt
// runs.
std::optional<ExecutorError> ProjectionSink::project(std::size_t i, Row& target,
                                                     const Row& source) {
  // As project_item and project_item_in_place, which this follows.
  const ResolvedProjection& item = op_.items[i];
  const ColumnName& name = names_[i];
  if (fast_[i]) {
    ZelkValue v;
    if (fast_[i]->eval(source, v)) {
      target.set_named(item.output, name, SlotValue::make(std::move(v)));
      return std::nullopt;
    }
  }
  if (const auto* var = item.expr.get_if<ResolvedExpr::Variable>()) {
    if (const RowEntry* e = source.entry(var->id)) {
      // A local copy again, as `target` may be the row that `e` points into.
      SlotValue value = e->slot_value();
      target.set_named(item.output, name, std::move(value));
      return std::nullopt;
    }
  }
  auto v = eval_expr_result(item.expr, source, ctx_.eval);
  if (!v) return from_eval(std::move(v.error()));
  target.set_named(item.output, name, SlotValue::make(std::move(*v)));
  return std::nullopt;
}

Step ProjectionSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  // The set is created with the first row and then lives as long as the sink, so duplicates are
  // found across its whole input.
  if (op_.distinct && apply_distinct_ && !distinct_) distinct_.emplace();
  // Must come once per row and before project() reads a name: it counts rows and may switch to the
  // sink's own names.
  names_.next_row();
  if (op_.include_existing) {
    for (std::size_t i = 0; i < op_.items.size(); ++i) {
      if (auto err = project(i, row, row)) return ctx_.fail(std::move(*err));
    }
    // A dropped duplicate still answers Taken, since the items have already been written into the
    // caller's row.
    if (distinct_ && !distinct_->insert(row)) return Step::Taken;
    return forward_taken(down_.push(row));
  }
  // All items read the untouched input row here, so an item cannot see what an earlier one stored,
  // unlike the in-place branch above.
  Row out;
  for (std::size_t i = 0; i < op_.items.size(); ++i) {
    if (auto err = project(i, out, row)) return ctx_.fail(std::move(*err));
  }
  if (distinct_ && !distinct_->insert(out)) return Step::Kept;
  return forward_kept(down_.push(out));
}

const ZelkValue* lent_parameter(const ResolvedExpr& expr, const EvalContext& ctx) noexcept {
  const auto* param = expr.get_if<ResolvedExpr::Parameter>();
  if (param == nullptr) return nullptr;
  const ZelkValue* v = ctx.params.find(param->name);
  // An absent parameter gives a pointer to Null rather than a null pointer, so that callers can
  // tell it from an expression that is no parameter; UNWIND then yields no rows for it.
  return v != nullptr ? v : &shared_null();
}

namespace {

// The rows of UNWIND over the value `v` (an owned value or a lent one):
// none for Null, one per element of a list, one for any other value. `take`
// hands an element over: moved out of an owned list, copied from a lent one.
template <class Items, class Take>
[[gnu::noinline]] Step unwind_all_but_last(const Row& row, Items& items, VarId alias,
                                           RowSink& down, Take take) {
  WorkingRow work(row);
  // Stops before the last element, which unwind_value puts into the caller's own row. For [1, 2,
  // 3] this loop pushes 1 and 2. Writing the bound as i + 1 keeps an empty list from wrapping the
  // unsigned size.
  for (std::size_t i = 0; i + 1 < items.size(); ++i) {
    Row& r = work.get();
    r.insert(alias, take(items[i]));
    const Step s = down.push(r);
    if (s == Step::Stop) return Step::Stop;
    // The working row is told whether the sink below took it, before it is used for the next
    // element.
    work.after(s);
  }
  return Step::Kept;
}

// The last element, or a value that is not a list, goes into the caller's row itself, so a single
// element needs no copy of the row. That is why these paths answer Taken, while Null and an empty
// list leave the row alone and answer Kept.
template <class V, class Take>
Step unwind_value(Row& row, V& v, VarId alias, RowSink& down, Take take) {
  if (v.is_null()) return Step::Kept;
  if (!v.is_list()) {
    row.insert(alias, take(v));
    return forward_taken(down.push(row));
  }
  auto& items = v.as_list();
  if (items.empty()) return Step::Kept;
  // The working copy of the row lives in a frame of its own: a chain of
  // UNWINDs over one element each then costs a small frame per level.
  if (items.size() > 1 && unwind_all_but_last(row, items, alias, down, take) == Step::Stop) {
    return Step::Stop;
  }
  // Must follow the other elements: they are pushed from copies of `row`, which has to be
  // unchanged until then.
  row.insert(alias, take(items.back()));
  return forward_taken(down.push(row));
}

}  // namespace

Step UnwindSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  if (const ZelkValue* lent = lent_parameter(op_.expr, ctx_.eval)) {
    return unwind_value(row, *lent, op_.alias, down_, [](const ZelkValue& e) { return e; });
  }
  auto v = eval_expr_result(op_.expr, row, ctx_.eval);
  if (!v) return ctx_.fail_eval(std::move(v.error()));
  // The evaluated value belongs to this call and each element is handed out once, so elements can
  // be moved rather than copied.
  return unwind_value(row, *v, op_.alias, down_, [](ZelkValue& e) { return std::move(e); });
}

// With SKIP 2 LIMIT 3, `end_` is 5: rows 0 and 1 are dropped with Kept, rows 2 to 4 go down, and
// the push of row 4 answers Stop although that row was delivered. A further push would answer Stop
// without counting or passing its row.
Step LimitSink::push(Row& row) {
  if (finished()) return Step::Stop;
  const std::uint64_t at = seen_++;
  const Step step = at < skip_ ? Step::Kept : down_.push(row);
  return finished() ? Step::Stop : step;
}

namespace {

// Drives a whole vector through one sink, which therefore keeps its state (the DISTINCT set, the
// names) across all rows. A Stop is read as failure and the context's error is dereferenced, so
// `make` must return a sink that stops only with an error set; a LimitSink, which stops without
// one, does not fit here. Rows collected before a failure are discarded.
template <class MakeSink>
ExecResult<std::vector<Row>> run_over(std::vector<Row> rows, const EvalContext& ctx,
                                      MakeSink make) {
  PipelineContext pc(ctx.store, ctx.params);
  std::vector<Row> out;
  out.reserve(rows.size());
  VectorSink collect(out);
  // `collect` and `pc` are declared before the sink because it holds references to both.
  auto sink = make(pc, collect);
  for (Row& row : rows) {
    if (sink.push(row) == Step::Stop) return std::unexpected(std::move(*pc.error));
  }
  return out;
}

}  // namespace

ExecResult<std::vector<Row>> filter_rows_checked(std::vector<Row> rows,
                                                 const ResolvedExpr& predicate,
                                                 const EvalContext& ctx) {
  return run_over(std::move(rows), ctx, [&](PipelineContext& pc, RowSink& down) {
    return FilterSink(pc, predicate, down);
  });
}

ExecResult<std::vector<Row>> project_rows_checked(std::vector<Row> rows,
                                                  const compiler::ProjectionExec& op,
                                                  const EvalContext& ctx) {
  return run_over(std::move(rows), ctx, [&](PipelineContext& pc, RowSink& down) {
    return ProjectionSink(pc, op, down);
  });
}

ExecResult<std::vector<Row>> unwind_rows(std::vector<Row> rows, const compiler::UnwindExec& op,
                                         const EvalContext& ctx) {
  return run_over(std::move(rows), ctx, [&](PipelineContext& pc, RowSink& down) {
    return UnwindSink(pc, op, down);
  });
}

ExecResult<RowCounts> eval_limit_counts(const compiler::LimitExec& op, const EvalContext& ctx) {
  RowCounts counts;
  if (op.limit) {
    auto limit = eval_row_count("LIMIT", *op.limit, ctx);
    if (!limit) return std::unexpected(std::move(limit.error()));
    counts.limit = *limit;
  }
  if (op.skip) {
    auto skip = eval_row_count("SKIP", *op.skip, ctx);
    if (!skip) return std::unexpected(std::move(skip.error()));
    counts.skip = *skip;
  }
  return counts;
}

namespace {

// Whether the counts of a Limit read only literals and parameters, so that
// they have one value for the whole statement.
bool counts_are_constant(const compiler::LimitExec& op) {
  std::set<VarId> vars;
  if (op.skip) op.skip->collect_vars(vars);
  if (op.limit) op.limit->collect_vars(vars);
  return vars.empty();
}

// `every`: each Limit of the plan; else only those of subquery plans, which
// run once per outer row, after the outer operators have produced rows (a
// Limit of the plan's own chain is evaluated when its operator starts,
// before its input produces anything).
ExecResult<void> check_plan_counts(const compiler::PhysicalPlan& plan, const EvalContext& ctx,
                                   bool every) {
  // A walk from the root, each entry with whether it lies in a subquery
  // plan; the operators form a tree, and the visited set keeps a malformed
  // plan from being walked twice.
  std::vector<std::pair<compiler::OpIndex, bool>> pending{{plan.root, false}};
  std::vector<bool> seen(plan.ops.size(), false);
  while (!pending.empty()) {
    const auto [at, inner] = pending.back();
    pending.pop_back();
    // An index outside the plan is passed over rather than reported.
    if (at >= plan.ops.size() || seen[at]) continue;
    seen[at] = true;
    const compiler::PhysicalOp& op = plan.ops[at];
    const auto* limit = op.get_if<compiler::LimitExec>();
    // A count that reads a variable is skipped, as it has no single value to test here.
    if (limit != nullptr && (every || inner) && counts_are_constant(*limit)) {
      if (auto counts = eval_limit_counts(*limit, ctx); !counts) {
        return std::unexpected(std::move(counts.error()));
      }
    }
    std::visit(
        [&](const auto& node) {
          // Pushed in reverse, so that the input is walked before the inner
          // plan it feeds.
          if constexpr (requires { node.inner; }) pending.emplace_back(node.inner, true);
          // An input belongs to the same plan as its operator and inherits `inner`, whereas
          // everything reached through node.inner is marked true, however deep it lies. The input
          // may be optional or a plain index, hence the two branches.
          if constexpr (requires { node.input; }) {
            using Input = std::remove_cvref_t<decltype(node.input)>;
            if constexpr (std::is_same_v<Input, std::optional<compiler::OpIndex>>) {
              if (node.input) pending.emplace_back(*node.input, inner);
            } else {
              pending.emplace_back(node.input, inner);
            }
          }
        },
        op.node);
  }
  return {};
}

}  // namespace

ExecResult<void> check_statement_counts(const compiler::CompiledQuery& query,
                                        const EvalContext& ctx) {
  // Comes before any count is evaluated, so this refusal wins over a bad literal or parameter
  // elsewhere in the statement.
  if (query.count_variable_read) {
    return std::unexpected(count_reads_variable(*query.count_variable_read, query.variable_names));
  }
  // With UNION parts every count is checked, in statement order, before the
  // first part runs; a statement of one part checks its own chain as it runs.
  const bool every = !query.union_parts.empty();
  if (auto ok = check_plan_counts(query.plan, ctx, every); !ok) return ok;
  for (const compiler::UnionPlan& part : query.union_parts) {
    if (auto ok = check_plan_counts(part.plan, ctx, every); !ok) return ok;
  }
  return {};
}

// The counts are evaluated before the rows are looked at, so a bad count fails even on an empty
// vector. With 10 rows, SKIP 8 and LIMIT 5, `keep` is min(2, 5) = 2: rows 8 and 9 move to the
// front and the vector shrinks to 2.
ExecResult<std::vector<Row>> limit_rows(std::vector<Row> rows, const compiler::LimitExec& op,
                                        const EvalContext& ctx) {
  auto counts = eval_limit_counts(op, ctx);
  if (!counts) return std::unexpected(std::move(counts.error()));
  const std::uint64_t n = rows.size();
  // Also guards the subtraction below, which would wrap around if the skip exceeded the number of
  // rows.
  if (counts->skip >= n) return std::vector<Row>();
  const std::uint64_t keep = std::min<std::uint64_t>(n - counts->skip, counts->limit.value_or(n));
  if (counts->skip > 0) {
    std::move(rows.begin() + static_cast<std::ptrdiff_t>(counts->skip),
              rows.begin() + static_cast<std::ptrdiff_t>(counts->skip + keep), rows.begin());
  }
  rows.resize(keep);
  return rows;
}

ExecResult<std::uint64_t> eval_row_count(std::string_view clause, const ResolvedExpr& expr,
                                         const EvalContext& ctx) {
  const Row empty;
  auto v = eval_expr_result(expr, empty, ctx);
  if (!v) return std::unexpected(from_eval(std::move(v.error())));
  if (v->is_int() && v->as_int() >= 0) return static_cast<std::uint64_t>(v->as_int());
  if (v->is_float()) {
    const double f = v->as_float();
    // Whole floats count as integers: 3.0 gives 3 and -0.0 gives 0, while 2.5, NaN and the
    // infinities fall through to the error.
    if (std::isfinite(f) && std::trunc(f) == f) {
      std::int64_t i;
      // The bounds are tested before the cast because converting a float outside the Int range is
      // undefined behaviour. As a double this literal rounds up to 2^63, so 1e300 becomes the
      // largest Int and is accepted as a count; large negative values become the smallest Int and
      // are refused by the sign test below.
      if (f >= 9223372036854775807.0) {
        i = std::numeric_limits<std::int64_t>::max();
      } else if (f <= -9223372036854775808.0) {
        i = std::numeric_limits<std::int64_t>::min();
      } else {
        i = static_cast<std::int64_t>(f);
      }
      if (i >= 0) return static_cast<std::uint64_t>(i);
    }
  }
  std::string message(clause);
  message += " expects a non-negative integer, got ";
  message += describe_count(*v);
  return std::unexpected(ExecutorError::runtime_error(std::move(message)));
}

ExecutorError count_reads_variable(const analyzer::CountVariableRead& read,
                                   const std::vector<std::string>& names) {
  const std::string& clause = read.clause;
  const std::uint32_t id = read.variable.value;
  // An id beyond the list is treated like an unnamed variable: the message then leaves out the
  // name in parentheses and suggests `$count` as the parameter.
  const std::string name = id < names.size() ? names[id] : std::string();
  std::string message = clause + " cannot read a variable";
  if (!name.empty()) message += " (`" + name + "`)";
  message += ": SKIP and LIMIT take literals and parameters, such as `" + clause + " 10` or `" + clause + " $" +
             (name.empty() ? std::string("count") : name) + "`";
  return ExecutorError::runtime_error(std::move(message));
}

std::string describe_count(const ZelkValue& value) {
  if (value.is_null()) return "null";
  if (value.is_int()) return std::to_string(value.as_int());
  if (value.is_float()) return float_key_text(value.as_float());
  return value_kind(value);
}

// Survivors keep their input order. The row can be moved after the insert because the set stores
// keys made from its values, not the row itself.
std::vector<Row> dedup_rows_by_vars(std::vector<Row> rows) {
  DistinctRows seen;
  std::vector<Row> out;
  out.reserve(rows.size());
  for (Row& row : rows) {
    if (seen.insert(row)) out.push_back(std::move(row));
  }
  return out;
}

}  // namespace zelk::executor
