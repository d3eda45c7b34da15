/*
 * Serves index lookups as rows in two ways. Buffered operators are wrapped in a factory that
 * builds the matching read sink, which the source runs for one input row at a time. The ordered
 * range scan keeps the input row and a cursor between pulls: it works out the bounds of a row,
 * then binds one id per pull until both id sources run dry.
 */
#include "executor/pull/scan/index_scan.hpp"

#include "executor/read/match/bindings.hpp"
#include "executor/read/scan/id_seek.hpp"
#include "executor/read/scan/text_point_scan.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

// The factory keeps a reference to op, so the plan must outlive the cursor that calls it.
template <class Sink, class Op>
PerRowSinkSource::MakeSink sink_of(const Op& op) {
  return [&op](PipelineContext& ctx, RowSink& down) -> std::unique_ptr<RowSink> {
    return std::make_unique<Sink>(ctx, op, down);
  };
}

PerRowSinkSource::MakeSink make_sink(const PhysicalOp& op) {
  if (const auto* o = op.get_if<NodeByIdSeekExec>()) return sink_of<NodeIdSeekSink>(*o);
  if (const auto* o = op.get_if<NodeByPropertyRangeScanExec>()) {
    return sink_of<NodeRangeScanSink>(*o);
  }
  if (const auto* o = op.get_if<NodeByTextScanExec>()) return sink_of<NodeTextScanSink>(*o);
  if (const auto* o = op.get_if<NodeByPointScanExec>()) return sink_of<NodePointScanSink>(*o);
  if (const auto* o = op.get_if<RelByPropertyRangeScanExec>()) return sink_of<RelRangeScanSink>(*o);
  if (const auto* o = op.get_if<RelByTextScanExec>()) return sink_of<RelTextScanSink>(*o);
  if (const auto* o = op.get_if<RelByPointScanExec>()) return sink_of<RelPointScanSink>(*o);
  if (const auto* o = op.get_if<RelByIdSeekExec>()) return sink_of<RelIdSeekSink>(*o);
  // An empty factory tells the caller below that this operator has no buffered scan.
  return nullptr;
}

}  // namespace

RowSourcePtr make_buffered_index_scan(RowSourcePtr input, const store::InMemoryGraph& graph,
                                      SharedParams params, const PhysicalOp& op) {
  PerRowSinkSource::MakeSink make = make_sink(op);
  if (!make) return nullptr;
  return std::make_unique<PerRowSinkSource>(std::move(input), graph, std::move(params), make);
}

// sink_ is given bound_rows_, which the class declares first so that it exists when the sink is
// built.
OrderedRangeScanSource::OrderedRangeScanSource(RowSourcePtr input,
                                               const store::InMemoryGraph& graph,
                                               SharedParams params,
                                               const NodeByPropertyRangeScanExec& op)
    : input_(std::move(input)),
      env_(graph, std::move(params)),
      op_(op),
      sink_(env_.ctx, op, bound_rows_) {}

OrderedRangeScanSource::~OrderedRangeScanSource() = default;

PullResult OrderedRangeScanSource::next_row(Row& out) {
  for (;;) {
    if (bound_rows_.pop(out)) return true;
    if (has_current_) {
      std::optional<std::uint64_t> id;
      // Ids of other temporal kinds go out before the cursor's: with other_ {7} and a cursor
      // giving 3 and 9, the rows bind 7, 3, 9.
      if (other_at_ < other_.size()) {
        id = other_[other_at_++];
      } else if (cursor_) {
        id = cursor_->next_id();
      }
      if (id) {
        if (!eval_tick()) return std::unexpected(ExecutorError::query_timeout());
        out = current_;
        out.insert(op_.var, ZelkValue::node(*id));
        return true;
      }
      has_current_ = false;
      current_ = Row();
      other_.clear();
      other_at_ = 0;
      cursor_.reset();
    }
    PullResult r = input_->next_row(current_);
    if (!r || !*r) return r;
    RangeBounds bounds;
    // Bounds are evaluated before the binding is looked at, so a failing bound expression fails
    // the statement even for a row that is already bound.
    if (!eval_range_bounds(env_.ctx, op_.lo, op_.lo_inclusive, op_.hi, op_.hi_inclusive, current_,
                           bounds)) {
      return std::unexpected(env_.take_error());
    }
    auto bound = node_binding(current_, op_.var);
    if (!bound) return std::unexpected(std::move(bound.error()));
    if (bound->state != SlotState::Unbound) {
      // At most the row itself; the read operator applies its tests.
      if (sink_.push(current_) == Step::Stop) return std::unexpected(env_.take_error());
      continue;
    }
    // Taken first, since the cursor below moves bounds away.
    other_ = sink_.other_kind_ids(bounds);
    other_at_ = 0;
    // With a Null lower bound no cursor is made, and only the ids in other_ are emitted.
    if (!(bounds.lo && bounds.lo->is_null())) {
      const bool descending = *op_.order == analyzer::SortDirection::Desc;
      cursor_ = std::make_unique<OrderedRangeCursor>(env_.ctx.graph, op_.labels, op_.key,
                                                     std::move(bounds), descending);
    }
    has_current_ = true;
  }
}

}  // namespace zelk::executor
