// The pattern planner: one MATCH (or OPTIONAL MATCH) pattern with its WHERE
// becomes node scans, one expansion per relationship step, path builds and
// filters, appended to the clause planner's arena.
//
// WHERE is split into conjuncts and each is placed in a filter directly
// above the first operator after which every pattern variable it reads is
// bound. A plain chain starts at whichever end the statistics make cheaper.
// Parts are planned in written order (but see below) and joined as nested
// loops; no index is chosen here.
//
// Beyond the written pattern:
//   - A shortestPath / allShortestPaths part without a path variable still
//     gets its path build (under a hidden variable), so only the shortest
//     walks are kept.
//   - The WHERE conditions on a shortest path's variable are part of its
//     search: the part's walks get a plain path build, those conditions
//     filter them, and the shortest path build over the filter chooses
//     among the walks left (a shortest path that satisfies them, or none).
//   - The parts whose variables those conditions read besides the shortest
//     path are planned before it, whatever order they are written in, so
//     that the conditions choose among the walks for each of their rows.
//   - A node's property map given as a parameter (`(n $props)`) becomes the
//     test that every entry equals the node's property (expr_build.hpp).
//   - A scan of a variable bound before the scan is recorded with
//     Planner::mark_bound_scan.
//   - A node variable written more than once in the pattern is one node:
//     whichever mention is planned first tests the labels of every
//     mention (they choose its scan, or test it after its expansion), and
//     the property maps of every mention are conditions on it, placed like
//     WHERE conjuncts (they count towards its start cost and a seek). Later
//     mentions test nothing again. So `(a)-[:R]->(b)` planned before a
//     shortest path `(a:N {n: 'a'})-[*]-(b)` starts from the :N nodes with
//     n = 'a' rather than from every node.
//   - The relationships one pattern matches are pairwise different
//     relationships, over all its parts and every step of a variable-length
//     relationship (a walk itself never repeats one). Each expansion is
//     followed by the test that its relationship differs from every
//     relationship the pattern expanded before it (expr_build.hpp), in the
//     filter above the expansion and ahead of the node tests. A relationship
//     without a variable gets a hidden one when the pattern has more than
//     one relationship step, so that it can be compared. Relationships bound
//     by other clauses are not compared unless they appear in this pattern.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string_view>
#include <utility>
#include <vector>

#include "compiler/planner/planner.hpp"

namespace zelk::compiler {

using analyzer::ResolvedChain;
using analyzer::ResolvedNode;

struct PendingConjunct {
  ResolvedExpr conjunct;
  std::size_t position = 0;  // index among the WHERE conjuncts
  std::set<VarId> vars;      // the pattern variables it reads
  // How many of `vars` the pattern has not bound yet, and whether the
  // conjunct has been placed (it then stays in the list, skipped, until the
  // list is compacted).
  std::size_t missing = 0;
  bool placed = false;
};

struct PatternPlan {
  OpIndex root = 0;
  // Conjuncts placed nowhere, in WHERE order.
  std::vector<ResolvedExpr> unattached;
};

class PatternPlanner {
 public:
  explicit PatternPlanner(Planner& planner) : planner_(planner) {}

  PatternPlan plan_pattern_with_where(bool has_input, OpIndex input,
                                      const std::vector<ResolvedPatternPart>& parts,
                                      const std::optional<ResolvedExpr>& where);

  OpIndex plan_node(bool has_input, OpIndex input, const ResolvedNode& node);
  // `builds_path`: a path build of the chain's part reads its walks.
  OpIndex plan_node_chain(bool has_input, OpIndex input, const ResolvedNode& head,
                          const std::vector<ResolvedChain>& chain, bool builds_path = false);
  std::uint64_t start_cost(const ResolvedNode& node) const;
  bool has_pending_id_seek(VarId v, std::string_view name_a, std::string_view name_b) const;
  OpIndex attach_ready(OpIndex index, std::vector<ResolvedExpr> extra);

  const std::set<VarId>& bound() const noexcept { return bound_; }
  const std::vector<PendingConjunct>& pending() const noexcept { return pending_; }

 private:
  // The order the parts are planned in (indexes into `parts`): as written,
  // except that the parts whose variables a condition on a shortest path's
  // walk reads go just before that shortest path, so that the condition
  // chooses among its walks for each of their rows, as when they are
  // written first. A part whose property maps read a part written before it
  // stays after that part; where the waits go round in a circle, the
  // written order holds. Reads the pending conjuncts and `unattached`.
  std::vector<std::size_t> planning_order(
      const std::vector<ResolvedPatternPart>& parts, const std::set<VarId>& pattern_vars,
      const std::vector<std::pair<std::size_t, ResolvedExpr>>& unattached) const;
  bool conjunct_local_to(const PendingConjunct& c, VarId v) const;
  // Whether a pending conjunct has every variable bound (after a path
  // variable joined the bound set: one that reads the path).
  bool path_conjunct_ready() const;
  // Takes out of `unattached` the conjuncts that read `path` and whose
  // pattern variables are all bound, in their order.
  std::vector<ResolvedExpr> take_unattached_reading(
      std::vector<std::pair<std::size_t, ResolvedExpr>>& unattached, VarId path,
      const std::set<VarId>& pattern_vars) const;
  std::optional<ResolvedExpr> property_predicate(VarId v, const std::optional<ResolvedExpr>& props);
  std::uint64_t chain_end_cost(const ResolvedNode& end, const analyzer::ResolvedRel& rel) const;

  // Adds a variable to the pattern's bound set.
  void bind(VarId v);
  // Counts the unbound variables of each pending conjunct and indexes the
  // conjuncts by the variables they wait for.
  void index_pending();
  // The labels the mention of `node` tests: its own for a variable written
  // once; for one written more than often, those of every mention at the
  // first mention planned and none at the later ones.
  const LabelGroups& labels_at(const ResolvedNode& node);
  // The labels `node`'s variable is known to carry (every mention's).
  const LabelGroups& known_labels(const ResolvedNode& node) const;
  // The property test of the mention of `node`: its own map's for a
  // variable written once, none for one written more often (whose maps are
  // pending conjuncts from the start).
  std::optional<ResolvedExpr> mention_property_predicate(const ResolvedNode& node);
  // Records the node variables written more than once and turns their
  // property maps into pending conjuncts.
  void gather_mentions(const std::vector<ResolvedPatternPart>& parts,
                       const std::set<VarId>& pattern_vars);


  Planner& planner_;
  std::vector<PendingConjunct> pending_;
  std::set<VarId> bound_;
  // The pending conjuncts (by index) that read each variable not bound
  // yet, and the variables bound since the last attach_ready: each step
  // looks only at the conjuncts its new bindings may have made ready, so a
  // long pattern with a condition per step plans in time linear in both.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> waiting_on_;
  std::vector<VarId> newly_bound_;
  std::size_t placed_count_ = 0;
  // The relationships this pattern has expanded, in order; every expansion
  // of the pattern shares the list (RelUniqueness).
  std::shared_ptr<std::vector<PatternRel>> expanded_rels_ = std::make_shared<std::vector<PatternRel>>();
  // The relationship steps of the whole pattern, counted before its parts
  // are planned.
  std::size_t pattern_rel_steps_ = 0;
  // Node variables written more than once: the label groups of all their
  // mentions, each group once.
  std::map<VarId, LabelGroups> repeated_;
  // Those of them whose first mention is planned.
  std::set<VarId> labels_tested_;
};

// Walks a conjunct, adding every Variable it reaches to `out`. False (the
// conjunct stays unattached) when it holds an aggregate call, an EXISTS
// subquery or a pattern comprehension.
bool collect_expr_vars(const ResolvedExpr& conjunct, std::set<VarId>& out);

// The chain read from its last node back to its head, every relationship
// turned around: a-[r1]->b<-[r2]-c becomes c-[r2]->b<-[r1]-a.
std::pair<ResolvedNode, std::vector<ResolvedChain>> reverse_chain(
    const ResolvedNode& head, const std::vector<ResolvedChain>& chain);

}  // namespace zelk::compiler
