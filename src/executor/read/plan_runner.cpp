#include "executor/read/plan_runner.hpp"

#include "executor/read/expand.hpp"
#include "executor/read/id_seek.hpp"
#include "executor/read/label_scan.hpp"
#include "executor/read/property_scan.hpp"
#include "executor/read/row_ops.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

ExecutorError read_only_error(const PhysicalOp& op, OpIndex index) {
  using K = ExecutorError::Kind;
  K kind = K::ReadOnlyCreate;
  switch (op.node.index()) {
    case 19: kind = K::ReadOnlyCreate; break;
    case 20: kind = K::ReadOnlyMerge; break;
    case 21: kind = K::ReadOnlyDelete; break;
    case 22: kind = K::ReadOnlySet; break;
    case 23: kind = K::ReadOnlyRemove; break;
    case 24: kind = K::ReadOnlyForeach; break;
    default: throw InternalError("read-only error asked for an operator that does not write");
  }
  return ExecutorError::read_only(kind, index);
}

Step PlanRunner::run_input(const std::optional<OpIndex>& input, const Row& start, RowSink& sink) {
  if (input) return run(*input, start, sink);
  Row row = start;
  return sink.push(row) == Step::Stop ? Step::Stop : Step::Kept;
}

Step PlanRunner::run_limit(OpIndex /*index*/, const LimitExec& op, const Row& start,
                           RowSink& out) {
  auto counts = eval_limit_counts(op, ctx_.eval);
  if (!counts) {
    // The input runs first, so its own error would be reported before a
    // bad count.
    DiscardSink discard;
    if (run(op.input, start, discard) == Step::Stop) return Step::Stop;
    return ctx_.fail(std::move(counts.error()));
  }
  LimitSink limit(counts->skip, counts->limit.value_or(~std::uint64_t{0}), out);
  return run(op.input, start, limit);
}

Step PlanRunner::run(OpIndex index, const Row& start, RowSink& out) {
  check_invariant(index < plan_.ops.size(), "plan operator index within the plan");
  if (ctx_.deadline_hit()) return Step::Stop;
  const PhysicalOp& op = plan_.ops[index];
  if (op.is_write()) return ctx_.fail(read_only_error(op, index));
  switch (op.node.index()) {
    case 0: {  // Argument
      Row row = start;
      return out.push(row) == Step::Stop ? Step::Stop : Step::Kept;
    }
    case 1: {
      const auto& o = *op.get_if<NodeScanExec>();
      NodeScanSink scan(ctx_, o.var, nullptr, out);
      return run_input(o.input, start, scan);
    }
    case 2: {
      const auto& o = *op.get_if<NodeByLabelScanExec>();
      NodeScanSink scan(ctx_, o.var, &o.labels, out);
      return run_input(o.input, start, scan);
    }
    case 3: {
      const auto& o = *op.get_if<NodeByIdSeekExec>();
      NodeIdSeekSink seek(ctx_, o, out);
      return run_input(o.input, start, seek);
    }
    case 4: {
      const auto& o = *op.get_if<NodeByPropertyScanExec>();
      PropertyScanSink scan(ctx_, o, out);
      return run_input(o.input, start, scan);
    }
    case 11: {
      const auto& o = *op.get_if<RelByIdSeekExec>();
      RelIdSeekSink seek(ctx_, o, out);
      return run_input(o.input, start, seek);
    }
    case 12: {
      const auto& o = *op.get_if<ExpandExec>();
      if (o.range) break;
      ExpandSink expand(ctx_, o, out);
      return run(o.input, start, expand);
    }
    case 13: {
      const auto& o = *op.get_if<FilterExec>();
      FilterSink filter(ctx_, o.predicate, out);
      return run(o.input, start, filter);
    }
    case 14: {
      const auto& o = *op.get_if<ProjectionExec>();
      ProjectionSink projection(ctx_, o, out);
      return run(o.input, start, projection);
    }
    case 15: {
      const auto& o = *op.get_if<UnwindExec>();
      UnwindSink unwind(ctx_, o, out);
      return run(o.input, start, unwind);
    }
    case 18: return run_limit(index, *op.get_if<LimitExec>(), start, out);
    default: break;
  }
  return ctx_.fail(ExecutorError::runtime_error("operator not supported by the read executor"));
}

}  // namespace zelk::executor
