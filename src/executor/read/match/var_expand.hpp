// Variable-length expansion, path values and shortest paths.
//
// Expand with a hop range [min, max] (min 1 and max 100 when absent): for
// each input row whose source holds a live node, one row per walk of min to
// max relationships from it, in the asked direction and types, every
// relationship matching the step's property map, never using a
// relationship twice (nodes may repeat). Rows come zero-length first, then by
// length, then in breadth-first discovery order. The target is bound to the
// walk's end (a bound target keeps only walks ending there) and the
// relationship variable to the list of the walk's relationships. A
// relationship variable that already holds a list of relationships admits
// only the walk made of exactly those relationships, and keeps its value.
// Walks count deadline ticks, so a deadline stops a walk on a dense graph.
//
// PathBuild binds a path value from the pattern's variables: the first
// node, then per step its relationship (or the relationships of a
// variable-length step, each followed by the node it reaches) and the next
// node, so a path always has one node more than it has relationships. A
// pattern variable holding Null (OPTIONAL MATCH) gives a Null path.
//
// Shortest paths (shortestPath / allShortestPaths) are the shortest walks for
// each pair of end nodes, found breadth-first from each start node: one walk
// per end node, or every walk of that least length. Under conditions on the
// walk (its relationships or its path) they are the shortest of the walks
// that satisfy them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/match/rel_uniqueness.hpp"
#include "executor/read/match/walk_tree.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

// Passes each row on and notes that one reached it: the shortest walks
// under conditions learn from it which walks satisfied the conditions
// between the expansion and this sink.
class AcceptedSink final : public RowSink {
 public:
  explicit AcceptedSink(RowSink& down) noexcept : down_(down) {}
  Step push(Row& row) override {
    reached_ = true;
    return down_.push(row);
  }
  // Whether a row reached the sink since the last call; clears the note.
  bool take() noexcept { return std::exchange(reached_, false); }

 private:
  RowSink& down_;
  bool reached_ = false;
};

class VarExpandSink final : public RowSink {
 public:
  // With `shortest`, only the shortest walks to each end node (all of them
  // when *shortest is true); the range's minimum must then be 0 or 1.
  // With `accepted` as well, the shortest walks that reach `accepted` (the
  // walks that satisfy the conditions on the way there): every walk is
  // searched level by level, and per end node the walks of the least length
  // that reached it pass; a bound target ends the search at that length.
  VarExpandSink(PipelineContext& ctx, const compiler::ExpandExec& op, RowSink& down,
                std::optional<bool> shortest = std::nullopt, AcceptedSink* accepted = nullptr);
  Step push(Row& row) override;

 private:
  // Emits a walk ending at `end`; bind_walk(row) binds the walk to `rel`
  // when the row does not bind it already.
  template <class Bind>
  Step emit(Row& row, WorkingRow& work, std::uint64_t end, Bind&& bind_walk);
  // Emits the walk from `start` to `end` over `rels`.
  Step emit_rels(Row& row, WorkingRow& work, std::uint64_t start, std::uint64_t end,
                 const std::vector<std::uint64_t>& rels);
  // Reads the relationships the pattern's earlier steps bound in the row
  // (walks other than shortest ones leave them out as they go, which keeps
  // exactly the rows the uniqueness test keeps); false when the row can
  // have no walk (one of those slots is empty or Null).
  bool take_earlier(const Row& row);
  bool earlier_uses(std::uint64_t rel) const { return !refused_ && has_earlier_ && earlier_.uses(rel); }
  Step push_bound_list(Row& row, std::uint64_t src, const ZelkValue::List& rels,
                       std::optional<std::uint64_t> target);
  Step push_all_walks(Row& row, std::uint64_t src, std::optional<std::uint64_t> target);
  Step push_shortest(Row& row, std::uint64_t src, std::optional<std::uint64_t> target);
  // Whether the relationship matches the step's property map (evaluated
  // for the row on first use); nothing with the error set.
  std::optional<bool> rel_ok(const Row& row, std::uint64_t rel);

  std::optional<ZelkValue> required_;  // the property map of the current row
  // The earlier relationships of the current row (when it has any), and
  // whether the row fails the uniqueness test whatever its walks.
  EarlierRels earlier_;
  bool has_earlier_ = false;
  bool refused_ = false;
  WalkTree tree_;

  PipelineContext& ctx_;
  const compiler::ExpandExec& op_;
  RowSink& down_;
  std::optional<bool> shortest_;
  AcceptedSink* accepted_ = nullptr;
  store::TypeFilter filter_;
  std::uint64_t min_ = 1;
  std::uint64_t max_ = 100;
};

// A walk of the tree as it is emitted: the walk to step `at`, then, when
// `rel` is present, over `rel` to `end`.
struct WalkEnd {
  std::size_t at;
  std::optional<std::uint64_t> rel;
  std::uint64_t end;
};

// Walks bound for the uniqueness tests alone are lists up to this length,
// paths past it.
inline constexpr std::size_t kListedWalk = 16;

// Binds the walk to the expansion's `rel` as its walk_binding asks (a list
// of relationships refills the one the row holds inline, if any).
void bind_walk(Row& r, const compiler::ExpandExec& op, WalkTree& tree, const WalkEnd& walk,
               std::vector<std::uint64_t>& scratch);

// The path from `start` over `rels` (a relationship whose ends cannot be
// read is left out).
ZelkPath path_of_rels(const store::InMemoryGraph& graph, std::uint64_t start,
                      const std::vector<std::uint64_t>& rels);

// Appends to `path` (not empty) the step from its last node over `rel` (a
// relationship, or a variable-length step's walk: the list of its
// relationships, each followed by the node it reaches, or the walk bound as
// a path) to the node `next`; false when the values spell no such step.
bool append_path_step(ZelkPath& path, const ZelkValue* rel, const ZelkValue* next,
                      const store::InMemoryGraph& graph);

// The path of a row's pattern variables (Null when one of them holds Null).
ZelkValue build_path_value(const Row& row, const std::vector<VarId>& node_vars,
                           const std::vector<VarId>& rel_vars, const store::InMemoryGraph& graph);

// Binds the path of each row under `output`.
class PathBuildSink final : public RowSink {
 public:
  PathBuildSink(PipelineContext& ctx, const compiler::PathBuildExec& op, RowSink& down) noexcept
      : ctx_(ctx), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::PathBuildExec& op_;
  RowSink& down_;
};

// Keeps, for each pair of (first node, last node) of the path under `var`,
// the shortest rows (the first of them, or all with `all`), then pushes them
// in the order their pairs first appeared. Rows without a path are dropped.
class PairShortestSink final : public RowSink {
 public:
  PairShortestSink(VarId var, bool all) noexcept : var_(var), all_(all) {}
  Step push(Row& row) override;
  // push for a row the caller goes on using: copied only when kept.
  void offer(const Row& row);
  Step finish(RowSink& out);

 private:
  struct Group {
    std::uint64_t length = 0;
    std::vector<Row> rows;
  };
  // The rows of the row's pair, ready for the row when it is kept; null
  // when it is not (no path, or a longer one than the pair's).
  std::vector<Row>* keeps(const Row& row);
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& p) const noexcept {
      return std::hash<std::uint64_t>{}(p.first * 0x9e3779b97f4a7c15ULL ^ p.second);
    }
  };
  VarId var_;
  bool all_;
  std::vector<Group> groups_;
  std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::size_t, PairHash> index_;
};

ExecResult<std::vector<Row>> expand_var_len_rows(const store::InMemoryGraph& graph,
                                                 std::vector<Row> rows,
                                                 const compiler::ExpandExec& op);

}  // namespace zelk::executor
