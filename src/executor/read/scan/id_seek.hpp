// NodeByIdSeek and RelByIdSeek: entities found by the ids an expression
// gives (one value, or with in_list a list of values).
//
// A value gives ids as follows: a non-negative Int is one id; a finite,
// whole, non-negative Float (-0.0 counts as 0) below 2^53 is the id it
// equals, and at 2^53 or above every live id that converts to that float;
// anything else gives none. With in_list the value must be a non-empty list
// and each element gives ids by the same rules. Two or more ids are sorted
// and stripped of duplicates, so [3, 1, 3, 2.0] seeks 1, 2, 3.
//
// The expression is evaluated once per input row; an evaluation error ends
// the seek with that error.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "executor/read/match/expand.hpp"
#include "executor/read/scan/label_scan.hpp"

namespace zelk::executor {

enum class SeekEntity : std::uint8_t { Node, Relationship };

// The sorted, distinct ids a value names.
std::vector<std::uint64_t> seek_ids(const store::InMemoryGraph& graph, const ZelkValue& value,
                                    bool in_list, SeekEntity entity);

class NodeIdSeekSink final : public RowSink {
 public:
  NodeIdSeekSink(PipelineContext& ctx, const compiler::NodeByIdSeekExec& op, RowSink& down)
      : ctx_(ctx), op_(op), down_(down), matcher_(ctx.graph, op.labels) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::NodeByIdSeekExec& op_;
  RowSink& down_;
  LabelMatcher matcher_;
};

class RelIdSeekSink final : public RowSink {
 public:
  RelIdSeekSink(PipelineContext& ctx, const compiler::RelByIdSeekExec& op, RowSink& down)
      : ctx_(ctx), op_(op), down_(down), src_matcher_(ctx.graph, op.src_labels) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::RelByIdSeekExec& op_;
  RowSink& down_;
  LabelMatcher src_matcher_;
};

ExecResult<std::vector<Row>> node_by_id_seek_rows(const store::InMemoryGraph& graph,
                                                  const ParamMap& params, std::vector<Row> rows,
                                                  const compiler::NodeByIdSeekExec& op,
                                                  std::optional<Deadline> deadline);
ExecResult<std::vector<Row>> rel_by_id_seek_rows(const store::InMemoryGraph& graph,
                                                 const ParamMap& params, std::vector<Row> rows,
                                                 const compiler::RelByIdSeekExec& op,
                                                 std::optional<Deadline> deadline);

}  // namespace zelk::executor
