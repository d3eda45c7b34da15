/*
 * Decides whether a relationship repeats one held in the first `before` slots of its pattern's
 * relationship list. The row tests probe those slots afresh for each id, while EarlierRels reads
 * them once per row, so `take` has to succeed before `uses` can answer for that row. The chain
 * test asks the chain's own set first and leaves to the row only the positions below the chain.
 */
#include "executor/read/match/rel_uniqueness.hpp"

#include <algorithm>

namespace zelk::executor {

namespace {

// Whether the relationship `rel_id` is `other` or one of its elements;
// true also for an empty or Null slot, which fails the row.
bool meets(const ZelkValue* other, std::uint64_t rel_id) {
  if (other == nullptr || other->is_null()) return true;
  if (other->is_relationship()) return other->rel_id() == rel_id;
  if (other->is_list()) {
    for (const ZelkValue& e : other->as_list()) {
      if (e.is_relationship() && e.rel_id() == rel_id) return true;
    }
  }
  // A variable-length step's walk bound as a path.
  if (const ZelkPath* walk = other->get_if<ZelkPath>()) return walk->rels.contains(rel_id);
  return false;
}

}  // namespace

bool rel_id_unique_in_row(const Row& row, const compiler::RelUniqueness& unique,
                          std::uint64_t rel_id) {
  const std::vector<compiler::PatternRel>& rels = *unique.rels;
  for (std::uint32_t k = 0; k < unique.before; ++k) {
    if (meets(row.get(rels[k].var), rel_id)) return false;
  }
  return true;
}

bool rel_id_unique_in_chain(const Row& row, const compiler::RelUniqueness& unique,
                            const ChainRels* chain, std::uint64_t rel_id) {
  if (chain == nullptr) return rel_id_unique_in_row(row, unique, rel_id);
  if (chain->held.contains(rel_id)) return false;
  // With `first` 2 and `before` 4, the row answers for positions 0 and 1 and `held` for 2 and 3.
  // The minimum also covers a chain nothing has joined, whose `first` is the largest 32-bit value:
  // the row is then read up to `before` and no further.
  const compiler::RelUniqueness before_chain{unique.rels, std::min(chain->first, unique.before)};
  return rel_id_unique_in_row(row, before_chain, rel_id);
}

std::optional<compiler::OpIndex> chained_expansion(const compiler::PhysicalPlan& plan,
                                                   const compiler::ExpandExec& op) {
  if (!op.unique.any()) return std::nullopt;
  const compiler::PatternRel& previous = (*op.unique.rels)[op.unique.before - 1];
  compiler::OpIndex at = op.input;
  while (at < plan.ops.size() && plan.ops[at].is<compiler::FilterExec>()) {
    at = plan.ops[at].get_if<compiler::FilterExec>()->input;
  }
  // A list step just before `op` ends the chain, since a chain holds one id per expansion.
  if (at >= plan.ops.size() || previous.list) return std::nullopt;
  const auto* below = plan.ops[at].get_if<compiler::ExpandExec>();
  if (below == nullptr || below->range || below->rel != previous.var) return std::nullopt;
  return at;
}

bool rel_unique_in_row(const Row& row, const compiler::ExpandExec& op) {
  if (!op.unique.any() || !op.rel) return true;
  const ZelkValue* own = row.get(*op.rel);
  if (own == nullptr || own->is_null()) return false;
  if (own->is_relationship()) return rel_id_unique_in_row(row, op.unique, own->rel_id());
  if (own->is_list()) {
    for (const ZelkValue& e : own->as_list()) {
      if (e.is_relationship() && !rel_id_unique_in_row(row, op.unique, e.rel_id())) return false;
    }
  }
  if (const ZelkPath* walk = own->get_if<ZelkPath>()) {
    bool unique = true;
    // The visit has no early exit, but once one id clashes the `&&` skips the row probes for the
    // rest.
    walk->rels.for_each([&](std::uint64_t id) { unique = unique && rel_id_unique_in_row(row, op.unique, id); });
    return unique;
  }
  return true;
}

bool EarlierRels::take(const Row& row, const compiler::RelUniqueness& unique) {
  ids_.clear();
  walks_.clear();
  hashed_.clear();
  const std::vector<compiler::PatternRel>& rels = *unique.rels;
  for (std::uint32_t k = 0; k < unique.before; ++k) {
    const ZelkValue* v = row.get(rels[k].var);
    // After false, `ids_` lacks the later slots and `sorted_` still describes the previous row, so
    // `uses` means nothing until a `take` returns true.
    if (v == nullptr || v->is_null()) return false;
    if (v->is_relationship()) ids_.push_back(v->rel_id());
    if (v->is_list()) {
      const ZelkValue::List& list = v->as_list();
      for (const ZelkValue& e : list) {
        if (!e.is_relationship()) continue;
        // The length of each list decides: 16 entries go to `ids_`, 17 to the hash set.
        if (list.size() <= kScanned) {
          ids_.push_back(e.rel_id());
        } else {
          hashed_.insert(e.rel_id());
        }
      }
    }
    if (const ZelkPath* walk = v->get_if<ZelkPath>()) walks_.push_back(walk->rels);
  }
  // Short slots add up: two lists of 10 leave 20 ids, which are sorted for the binary search in
  // `uses`.
  sorted_ = ids_.size() > kScanned;
  if (sorted_) std::sort(ids_.begin(), ids_.end());
  return true;
}

bool EarlierRels::uses(std::uint64_t rel) const {
  if (sorted_ ? std::binary_search(ids_.begin(), ids_.end(), rel)
              : std::find(ids_.begin(), ids_.end(), rel) != ids_.end()) {
    return true;
  }
  if (!hashed_.empty() && hashed_.contains(rel)) return true;
  for (const PathIdList& walk : walks_) {
    if (walk.contains(rel)) return true;
  }
  return false;
}

}  // namespace zelk::executor
