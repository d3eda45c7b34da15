// Relationship uniqueness within one MATCH pattern, as the expansions test
// it (compiler::RelUniqueness): a row passes when the relationship an
// expansion bound (one, or the list of a variable-length step) shares no
// relationship with those its pattern expanded before it, read from the
// row's slots. A slot before it that is empty or Null fails the row, as
// the comparison `r <> s` of two relationships does when one is Null.
//
// The single-hop expansions test the relationship id of each step before
// they bind it, and the variable-length ones leave the earlier
// relationships out of their walks; the shortest-path searches and the
// expansions that arrive by other roads pass their rows through a
// UniqueRelSink.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/source.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

// Whether the relationship `rel_id` differs from every relationship the
// row binds in the earlier slots that `unique` names.
bool rel_id_unique_in_row(const Row& row, const compiler::RelUniqueness& unique,
                          std::uint64_t rel_id);

// Whether the row's value of the expansion's relationship (a relationship,
// a list of them, or a walk bound as a path) shares none with the earlier
// slots.
bool rel_unique_in_row(const Row& row, const compiler::ExpandExec& op);

// The relationships a row binds in the earlier slots of a variable-length
// step's pattern, which its walks leave out as they go. Taken per input
// row at a cost that follows the earlier steps, not their walks: a single
// relationship or a short list gives its ids, a walk bound as a path is
// kept whole (its ids shared, probed where they index themselves), a
// longer list is hashed. So whatever walk came before, the test of a step
// costs a constant.
class EarlierRels {
 public:
  // Reads the earlier slots of `row`; false (the row fails) when one of
  // them is empty or Null.
  bool take(const Row& row, const compiler::RelUniqueness& unique);
  // Whether an earlier slot holds `rel`.
  bool uses(std::uint64_t rel) const;

 private:
  // Ids scanned while few, searched sorted once more.
  static constexpr std::size_t kScanned = 16;

  std::vector<std::uint64_t> ids_;
  bool sorted_ = false;
  std::vector<PathIdList> walks_;
  std::unordered_set<std::uint64_t> hashed_;
};

// The relationships a chain of single-hop expansions of one pattern (each
// the input of the next, through Filters only) holds on its current row.
// On the push road each expansion holds its relationship while it pushes a
// row up the chain; on the pull road each holds the relationship of the
// row it yielded last, from yielding it until it is pulled again. Either
// way, when an expansion of the chain tests a relationship, the set holds
// exactly the relationships the chain's lower expansions bound on that
// row, and the pattern's relationships before `first` are read from the
// row: a long hop pattern costs a constant per step, not the number of
// steps before it. The chain's top expansion owns the set.
struct ChainRels {
  std::unordered_map<std::uint64_t, std::uint32_t> held;
  // The pattern position of the chain's lowest expansion.
  std::uint32_t first = ~std::uint32_t{0};

  void join(const compiler::ExpandExec& op) noexcept { first = std::min(first, op.unique.before); }
  void hold(std::uint64_t rel_id) { ++held[rel_id]; }
  void release(std::uint64_t rel_id) {
    auto at = held.find(rel_id);
    if (at != held.end() && --at->second == 0) held.erase(at);
  }
};

// rel_id_unique_in_row for an expansion of `chain` (or of none).
bool rel_id_unique_in_chain(const Row& row, const compiler::RelUniqueness& unique,
                            const ChainRels* chain, std::uint64_t rel_id);

// The expansion below `op` (through Filters) when it is the one its pattern
// expanded just before `op`, a single hop: the two then form a chain.
std::optional<compiler::OpIndex> chained_expansion(const compiler::PhysicalPlan& plan,
                                                   const compiler::ExpandExec& op);

// Passes on the rows that keep the expansion's uniqueness.
class UniqueRelSink final : public RowSink {
 public:
  UniqueRelSink(const compiler::ExpandExec& op, RowSink& down) noexcept : op_(op), down_(down) {}
  Step push(Row& row) override {
    if (!rel_unique_in_row(row, op_)) return Step::Kept;
    return down_.push(row);
  }

 private:
  const compiler::ExpandExec& op_;
  RowSink& down_;
};

}  // namespace zelk::executor
