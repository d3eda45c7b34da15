// A scan stage run over the worker pool for an operator that folds its
// input: grouping and top-k sorting over a scan of many nodes.
//
// run_scan_stage_in_chunks takes the operators under a folding operator
// when they are one stage of the parallel road (parallel.cpp): a NodeScan or
// NodeByLabelScan without input under Filter and Projection operators
// without DISTINCT. When the scan has at least the parallel threshold of
// candidates, it splits them into ordered chunks and runs each chunk on the
// worker pool through the stage's operators into a sink of its own, made by
// `make` with the chunk's own context. The caller joins the chunk sinks in
// chunk order; the first chunk (in chunk order) that stopped carries the
// error a sequential run would have met first. Workers run under the
// deadline installed on the calling thread.
//
// Nothing is run (std::nullopt) for another shape or too few candidates.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

struct StageChunk {
  std::unique_ptr<PipelineContext> ctx;
  std::unique_ptr<RowSink> sink;
  bool stopped = false;  // the chunk's error is in ctx->error
};

using ChunkSinkFactory = std::function<std::unique_ptr<RowSink>(PipelineContext&)>;

// Whether run_scan_stage_in_chunks would run the stage at `index` (its
// shape and the scan's candidate count), without running anything.
bool scan_stage_splits(const compiler::PhysicalPlan& plan, compiler::OpIndex index,
                       const store::InMemoryGraph& graph);

std::optional<std::vector<StageChunk>> run_scan_stage_in_chunks(
    const compiler::PhysicalPlan& plan, compiler::OpIndex index, const store::InMemoryGraph& graph,
    const ParamMap& params, const ChunkSinkFactory& make);

}  // namespace zelk::executor
