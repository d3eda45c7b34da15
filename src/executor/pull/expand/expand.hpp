// The expansion cursors: ExpandSource follows one relationship from a bound
// node, VariableLengthExpandSource walks several.
//
// Both read the source variable of each input row: a row without it (empty
// slot) or with Null gives nothing; a value that is not a node fails with
// ExpectedNodeForExpand. A row whose target or relationship variable holds
// Null gives nothing. The rows of one input row come lazily, one per pull,
// in the order of the read executor.
//
// ExpandSource takes the source node's (relationship, neighbour) pairs of
// the asked direction and types once per input row and emits, pair by pair,
// the row with the neighbour (and the relationship) bound; the last pair
// takes the row itself. Built in place (a nested plan run in a lent row,
// source.hpp), it binds them in the row it is pulled into and empties them
// again before it pulls its input. A bound target or
// relationship must hold a node (relationship), else the expansion fails,
// and keeps only the pairs that agree with it. Relationship properties of
// the pattern are evaluated once per row, when the first pair is looked at
// (an evaluation error fails the statement; a value that is not a map fails
// with ExpectedPropertyMap); pairs whose stored properties do not match them
// are skipped.
//
// VariableLengthExpandSource walks breadth first from the source: the
// zero-hop row first when the minimum is 0, then every walk of one hop, of
// two hops and so on up to the maximum (100 without an upper bound), within
// one depth in the order the walks' ends were reached; a relationship never
// appears twice on a walk, nodes may. Walks shorter than the minimum are
// extended but not emitted. The target is bound to the walk's end (a bound
// target keeps only walks ending there) and the relationship variable to
// the list of the walk's relationships. Every relationship of a walk must
// match the step's property map (evaluated once per input row, when the
// first relationship is looked at). Walks share their common prefix
// (WalkTree): a step costs a constant whatever the walk's length, and so
// does its path when the plan binds the walk as one. Relationships the
// pattern's earlier steps bound are left out of the walks. A relationship
// variable already holding a list admits only that walk (the read
// executor's test). Every step counts toward the deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/read/match/rel_uniqueness.hpp"
#include "executor/read/match/var_expand.hpp"
#include "executor/read/match/walk_tree.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

class ExpandSource final : public RowSource {
 public:
  ExpandSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
               const compiler::ExpandExec& op, bool in_place = false);
  PullResult next_row(Row& out) override;
  // Ended, it holds no input row, no binding and no relationship in its
  // chain's set.
  bool restart() noexcept override {
    return !has_current_ && !bound_here_ && !holding_ && input_->restart();
  }
  // Joins a chain of expansions (ChainRels); the chain's top expansion
  // passes the set to own.
  void join_chain(ChainRels& chain, std::unique_ptr<ChainRels> owned) noexcept;

 private:
  std::unique_ptr<ChainRels> owned_chain_;
  ChainRels* chain_ = nullptr;
  // The relationship of the row yielded last, held in the chain's set.
  std::optional<std::uint64_t> holding_;
  RowSourcePtr input_;
  EvalEnv env_;
  const compiler::ExpandExec& op_;
  store::TypeFilter filter_;
  bool in_place_;

  Row current_;
  bool has_current_ = false;
  // Whether the input row binds the target (the relationship).
  bool dst_bound_ = false;
  bool rel_bound_ = false;
  // In place: the target (the relationship) is bound in the row by this
  // expansion.
  bool bound_here_ = false;
  // (relationship, neighbour) pairs of the current row.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_;
  std::size_t at_ = 0;
  std::optional<ZelkValue> required_;  // the relationship properties
};

class VariableLengthExpandSource final : public RowSource {
 public:
  VariableLengthExpandSource(RowSourcePtr input, const store::InMemoryGraph& graph,
                             SharedParams params, const compiler::ExpandExec& op);
  ~VariableLengthExpandSource() override;
  PullResult next_row(Row& out) override;

 private:
  void clear_current_row();
  // The current row with the walk's end bound, and the walk to `at` (then
  // over `rel` to `end`) bound to `rel` as the plan asks.
  void row_for_walk(Row& out, std::uint64_t end, std::size_t at, std::optional<std::uint64_t> rel);

  RowSourcePtr input_;
  SinkEnv env_;
  EvalContext eval_;
  const store::InMemoryGraph& graph_;
  const compiler::ExpandExec& op_;
  store::TypeFilter filter_;
  std::uint64_t min_ = 1;
  std::uint64_t max_ = 100;
  // Rows whose relationship variable is already bound go through the read
  // executor's operator (at most one row each).
  RowBuffer bound_rows_;
  VarExpandSink bound_sink_;

  Row current_;
  bool has_current_ = false;
  std::optional<std::uint64_t> target_;
  // The relationships the pattern's earlier steps bound (sorted), which the
  // walks leave out, and whether the row fails the uniqueness test for every
  // walk of a step or more.
  EarlierRels earlier_;
  bool has_earlier_ = false;
  bool refused_ = false;
  WalkTree tree_;
  std::vector<std::size_t> frontier_;
  std::size_t frontier_at_ = 0;
  std::vector<std::size_t> next_;
  std::uint64_t depth_ = 1;
  // The frontier step being expanded and its (relationship, neighbour)
  // pairs.
  bool expanding_ = false;
  std::size_t step_ = 0;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs_;
  std::size_t pair_at_ = 0;
  std::vector<std::uint64_t> rels_;
  std::optional<ZelkValue> required_;  // the relationship properties
};

}  // namespace zelk::executor
