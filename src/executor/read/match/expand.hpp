// Single-hop expansion, and the binding of one relationship into a row,
// shared by the relationship seeks and scans.
//
// Expand (without a hop range): for every input row whose source variable
// holds a live node, one row per relationship of that node in the asked
// direction (Right: outgoing, Left: incoming, Undirected: outgoing then
// incoming, a self-loop once) whose type is among `types` (any type when
// empty), whose properties match `rel_properties`, and which agrees with the
// row's bindings of the relationship and target variables. Rows follow the
// adjacency lists' order. The walk counts deadline ticks.
//
// emit_rel_rows turns one relationship (id, source s, target t) into the
// rows of (src)-[rel]-(dst): Right binds src to s and dst to t, Left the
// reverse, Undirected both orientations (a self-loop once). Variables the
// row already binds must agree, or the orientation yields nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/match/rel_uniqueness.hpp"
#include "executor/read/row_ops.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using analyzer::Direction;

inline store::Direction to_store_direction(Direction d) noexcept {
  switch (d) {
    case Direction::Left: return store::Direction::Left;
    case Direction::Right: return store::Direction::Right;
    case Direction::Undirected: return store::Direction::Undirected;
  }
  return store::Direction::Undirected;
}

class ExpandSink final : public RowSink {
 public:
  ExpandSink(PipelineContext& ctx, const compiler::ExpandExec& op, RowSink& down);
  // Counting: adds one to *counted for each row it would yield and yields
  // none, for a consumer that only counts rows. The walk, its ticks and
  // its errors are the same.
  ExpandSink(PipelineContext& ctx, const compiler::ExpandExec& op, std::uint64_t& counted);
  Step push(Row& row) override;
  // A counting sink without relationship properties: counts what push
  // counts for a row binding the source to `src` and neither the target
  // nor the relationship, without a row.
  Step count_from(std::uint64_t src);
  // The same for a source known to be a live node of the graph read (an
  // exact index probe's id): its slot is not read, which spares a load from
  // a scattered address before the walk.
  Step count_from_live(std::uint64_t src);
  // Joins a chain of expansions (ChainRels).
  void join_chain(ChainRels& chain) noexcept;

 private:
  // The counting walk of a live source node's relationships.
  // Checks the counting set-up and starts loading the source's lists;
  // false when the type filter admits nothing.
  bool start_count(std::uint64_t src);
  Step count_walk(std::uint64_t src);

  PipelineContext& ctx_;
  const compiler::ExpandExec& op_;
  DiscardSink discard_;
  RowSink& down_;
  store::TypeFilter filter_;
  std::uint64_t* counted_ = nullptr;
  ChainRels* chain_ = nullptr;
};

// Binds the relationship and its two end nodes for `direction` into copies
// of `row` and pushes them. Kept unless the sink stopped.
Step emit_rel_rows(PipelineContext& ctx, Direction direction, VarId src, VarId rel, VarId dst,
                   std::uint64_t rel_id, std::uint64_t s, std::uint64_t t, const Row& row,
                   RowSink& down);

// Whether a live relationship's stored properties match every entry of the
// map (value_matches_property_value per key).
bool relationship_matches_properties(const store::InMemoryGraph& graph, std::uint64_t rel_id,
                                     const ValueMap& required);

ExecResult<std::vector<Row>> expand_rows(const store::InMemoryGraph& graph,
                                         const ParamMap& params, std::vector<Row> rows,
                                         const compiler::ExpandExec& op);

}  // namespace zelk::executor
