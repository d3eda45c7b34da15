/*
 * Finds nodes and relationships whose property lies between two bounds evaluated for each input
 * row, and pushes the matches to the next sink. The store's range index, where it can serve the
 * bounds, only narrows the candidates; RangeBounds::contains then decides on the stored value.
 * Both sinks also let through values whose temporal kind differs from a bound's and leave the
 * decision on them to the filter above. When the node scan has an order, OrderedRangeCursor
 * delivers ids by value, in resumable chunks from the index or from a list sorted up front. The
 * row functions at the end run a sink over a whole vector under an optional deadline.
 */
#include "executor/read/scan/range_scan.hpp"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "executor/eval/compare.hpp"
#include "executor/read/match/bindings.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/row_sets.hpp"
#include "executor/value/conversion.hpp"
#include "executor/value/value_size.hpp"

namespace zelk::executor {

namespace {

using TemporalKinds = std::vector<std::pair<ZelkValue::Kind, const ZelkValue*>>;

// An empty result means that there is no bound to hand to the store, not that nothing matches. It
// covers an absent bound, a Null and a value that has no stored form; the exact test still uses
// the original bound.
std::optional<store::PropertyValue> stored_form(const std::optional<ZelkValue>& bound) {
  if (!bound || bound->is_null()) return std::nullopt;
  // A bound deeper than any stored value is no bound the store can use.
  // Nor one whose unfolding would add past the bounds of a built value
  // (value_size.hpp; measured first: it costs the value's distinct parts).
  if (unfolding_adds_past_limits(*bound)) return std::nullopt;
  if (nests_deeper_than(*bound, store::kMaxValueNesting)) return std::nullopt;
  // Converts a copy, because the caller still compares stored values with the original bound.
  auto p = zelk_value_to_property(ZelkValue(*bound));
  if (!p) return std::nullopt;
  return std::move(*p);
}

const store::PropertyValue* ptr(const std::optional<store::PropertyValue>& v) {
  return v ? &*v : nullptr;
}

// Lists each temporal kind among the bounds once, with a pointer to the first bound of that kind:
// two Dates give one entry, a Date and a DateTime give two, a number gives none. The pointers lead
// into `b`, which must outlive the result.
TemporalKinds temporal_bound_kinds(const RangeBounds& b) {
  TemporalKinds out;
  for (const std::optional<ZelkValue>* bound : {&b.lo, &b.hi}) {
    if (!*bound || !is_calendar_kind((*bound)->kind())) continue;
    const ZelkValue::Kind k = (*bound)->kind();
    if (std::none_of(out.begin(), out.end(), [k](const auto& p) { return p.first == k; })) {
      out.emplace_back(k, &**bound);
    }
  }
  return out;
}

// True as soon as one bound has another kind. With a Date and a DateTime bound even a stored Date
// qualifies, since it differs from the DateTime; with no temporal bound the answer is false.
bool differs_from_a_bound(ZelkValue::Kind kind, const TemporalKinds& kinds) {
  return std::any_of(kinds.begin(), kinds.end(), [kind](const auto& p) { return p.first != kind; });
}

// The kind of a stored temporal value, or nothing.
std::optional<ZelkValue::Kind> temporal_kind(const store::ValueRef& v) {
  // Temporal values are stored under Other, together with kinds that the default case below turns
  // away.
  if (v.kind() != store::ValueRef::Kind::Other) return std::nullopt;
  switch (v.as_other().kind()) {
    case store::PropertyValue::Kind::Date: return ZelkValue::Kind::Date;
    case store::PropertyValue::Kind::Time: return ZelkValue::Kind::Time;
    case store::PropertyValue::Kind::LocalTime: return ZelkValue::Kind::LocalTime;
    case store::PropertyValue::Kind::DateTime: return ZelkValue::Kind::DateTime;
    case store::PropertyValue::Kind::LocalDateTime: return ZelkValue::Kind::LocalDateTime;
    default: return std::nullopt;
  }
}

// Whether the index can narrow a range with these bounds: it keys numbers,
// Strings and temporal values, not the Bools and Lists that the comparison
// operators also order.
bool index_serves(const RangeBounds& b) {
  // An absent bound does not count against the index: a lower bound of 5 alone is served, while a
  // lower bound of true is refused whatever the upper one is.
  for (const std::optional<ZelkValue>* bound : {&b.lo, &b.hi}) {
    if (!*bound) continue;
    const ZelkValue::Kind k = (*bound)->kind();
    if (k == ZelkValue::Kind::Bool || k == ZelkValue::Kind::List) return false;
  }
  return true;
}

bool single_label(const LabelGroups& groups) {
  return groups.size() == 1 && groups.front().size() == 1;
}

// Returns candidates, not matches: every fallback here ignores the bounds, so callers must test
// each id with node_matches_range_filter.
NodeIdList range_candidates(const store::InMemoryGraph& graph, const LabelGroups& groups,
                            const std::string& key, const std::optional<store::PropertyValue>& lo,
                            const std::optional<store::PropertyValue>& hi, bool use_index) {
  if (single_label(groups)) {
    if (!use_index) return group_candidates(graph, groups.front());
    // No answer from the index differs from an empty one: an empty list is final, while no answer
    // falls back to the nodes of the label.
    if (auto ids = graph.node_range_candidates(groups.front().front(), key, ptr(lo), ptr(hi))) {
      return NodeIdList::owned(std::move(*ids));
    }
    return group_candidates(graph, groups.front());
  }
  // One group of several labels, or several groups, never reaches the index, which is asked about
  // a single label.
  if (groups.size() == 1) return group_candidates(graph, groups.front());
  return node_candidates(graph, groups);
}

std::optional<ZelkValue> node_property(const store::InMemoryGraph& graph, std::uint64_t id,
                                       const std::string& key) {
  auto v = graph.with_node(id, [&](const store::NodeRef& node) -> std::optional<ZelkValue> {
    auto stored = node.properties().get(key);
    if (!stored) return std::nullopt;
    return from_value_ref(*stored);
  });
  // Two layers of optional become one: a node that with_node does not yield and a node without the
  // key both give nothing.
  return v ? std::move(*v) : std::nullopt;
}

// The check of a single node that corresponds to NodeRangeScanSink::other_kind_ids, for a row
// whose node is already bound. A missing node, a label mismatch, a missing property and a value
// that is not temporal all give false.
bool node_is_other_kind(const store::InMemoryGraph& graph, std::uint64_t id,
                        const LabelMatcher& labels, const std::string& key,
                        const TemporalKinds& kinds) {
  const store::Blob* blob = graph.node_blob(id);
  if (blob == nullptr || !labels.matches_blob(*blob, id)) return false;
  const store::StoredNode node(*blob, graph.names(), id);
  auto stored = node.props().get(key);
  if (!stored) return false;
  auto kind = temporal_kind(*stored);
  return kind && differs_from_a_bound(*kind, kinds);
}

}  // namespace

// Returns false when an expression fails to evaluate, and the sinks answer that with Step::Stop.
// `out` may then be half filled and must not be used.
bool eval_range_bounds(PipelineContext& ctx, const std::optional<ResolvedExpr>& lo,
                       bool lo_inclusive, const std::optional<ResolvedExpr>& hi,
                       bool hi_inclusive, const Row& row, RangeBounds& out) {
  out.lo_inclusive = lo_inclusive;
  out.hi_inclusive = hi_inclusive;
  if (lo) {
    auto v = ctx.eval_checked(*lo, row);
    if (!v) return false;
    // A Null lower bound is kept as a value, distinct from an absent one; the sinks look for it
    // before they read range candidates.
    out.lo = std::move(*v);
  }
  if (hi) {
    auto v = ctx.eval_checked(*hi, row);
    if (!v) return false;
    if (!v->is_null()) out.hi = std::move(*v);
  }
  return true;
}

// Each side is phrased as the outcomes it accepts and then negated, so a comparison that is
// neither past the bound nor an allowed equality rejects the value. For a lower bound of 5, the
// value 5 compares equal and passes only with lo_inclusive. An absent bound is skipped, so without
// bounds every value passes.
bool RangeBounds::contains(const ZelkValue& value) const {
  if (lo) {
    const auto c = range_comparison(value, *lo);
    if (!(c > 0 || (lo_inclusive && c == 0))) return false;
  }
  if (hi) {
    const auto c = range_comparison(value, *hi);
    if (!(c < 0 || (hi_inclusive && c == 0))) return false;
  }
  return true;
}

// The exact test behind all node candidates. It reads the node's blob directly and compares with
// the original bounds rather than their stored forms, so a bound that stored_form had to drop
// still applies here.
bool node_matches_range_filter(const store::InMemoryGraph& graph, std::uint64_t id,
                               const LabelMatcher& labels, const std::string& key,
                               const RangeBounds& bounds) {
  const store::Blob* blob = graph.node_blob(id);
  if (blob == nullptr || !labels.matches_blob(*blob, id)) return false;
  const store::StoredNode node(*blob, graph.names(), id);
  auto stored = node.props().get(key);
  return stored && bounds.contains(from_value_ref(*stored));
}

// Chooses between two modes for good: chunks read from the index on demand, or one list sorted
// here. The stored forms are made from the member bounds_, since the parameter has been moved from
// by then; bounds_ must therefore stay declared before them in the class.
OrderedRangeCursor::OrderedRangeCursor(const store::InMemoryGraph& graph, const LabelGroups& labels,
                                       const std::string& key, RangeBounds bounds,
                                       bool descending)
    : graph_(graph),
      labels_(graph, labels),
      key_(key),
      bounds_(std::move(bounds)),
      descending_(descending),
      lo_stored_(stored_form(bounds_.lo)),
      hi_stored_(stored_form(bounds_.hi)) {
  // Chunks need at least one bound, only String or temporal bounds, and the same kind on both
  // sides. 'a' to 'm' qualifies; 3 to 9, or a Date to a DateTime, goes to the sorted list.
  bool index_kinds = bounds_.lo || bounds_.hi;
  std::optional<ZelkValue::Kind> kind;
  for (const std::optional<ZelkValue>* b : {&bounds_.lo, &bounds_.hi}) {
    if (!*b) continue;
    const ZelkValue::Kind k = (*b)->kind();
    if (k != ZelkValue::Kind::String && !is_calendar_kind(k)) index_kinds = false;
    if (kind && *kind != k) index_kinds = false;
    kind = k;
  }
  if (index_kinds && single_label(labels)) {
    label_ = labels.front().front();
    // A probe with a limit of 0: only whether the store answers matters here, not the ids.
    chunked_ = graph.node_range_ordered_chunk(label_, key_, nullptr, nullptr, descending_, nullptr,
                                              0, 0)
                   .has_value();
  }
  if (chunked_) return;
  // Sorted candidates: every match with its value, in value order.
  std::vector<std::pair<std::uint64_t, ZelkValue>> matches;
  // A Null lower bound leaves the list empty, so the cursor ends at once.
  if (!(bounds_.lo && bounds_.lo->is_null())) {
    range_candidates(graph, labels, key, lo_stored_, hi_stored_, index_serves(bounds_))
        .for_each([&](std::uint64_t id) {
      if (node_matches_range_filter(graph, id, labels_, key_, bounds_)) {
        matches.emplace_back(id, node_property(graph, id, key_).value_or(ZelkValue()));
      }
      return true;
    });
  }
  // Nodes with equal values are ordered by id, and descending reverses both parts. Ids 7 and 9
  // with value 2 and id 4 with value 1 come out as 4, 7, 9 ascending and as 9, 7, 4 descending.
  std::stable_sort(matches.begin(), matches.end(), [this](const auto& a, const auto& b) {
    const auto c = compare_values_total(a.second, b.second);
    if (c != 0) return descending_ ? c > 0 : c < 0;
    return descending_ ? a.first > b.first : a.first < b.first;
  });
  ids_.reserve(matches.size());
  for (const auto& m : matches) ids_.push_back(m.first);
  exhausted_ = true;
}

// Replaces the consumed ids with the next chunk and records where the one after it starts. False
// means that there is nothing more to read, and exhausted_ keeps later calls from asking the store
// again.
bool OrderedRangeCursor::fetch() {
  if (exhausted_) return false;
  auto chunk = graph_.node_range_ordered_chunk(label_, key_, ptr(lo_stored_), ptr(hi_stored_),
                                               descending_, ptr(resume_key_), resume_id_, limit_);
  if (!chunk || chunk->empty()) {
    exhausted_ = true;
    return false;
  }
  // A chunk shorter than requested is the last one, yet its ids are still handed out; only the
  // next fetch returns false. The size must be compared before limit_ grows below.
  if (chunk->size() < limit_) exhausted_ = true;
  const std::uint64_t last = chunk->back();
  // The resume position is the last node's value together with its id, because several nodes can
  // share one value and a chunk may end among them. The value is copied out so that it outlives
  // the node access.
  auto value = graph_.with_node(last, [&](const store::NodeRef& node) {
    auto stored = node.properties().get(key_);
    return stored ? std::optional<store::PropertyValue>(stored->to_owned()) : std::nullopt;
  });
  if (!value || !*value) {
    exhausted_ = true;
    return false;
  }
  resume_key_ = std::move(**value);
  resume_id_ = last;
  // Growing chunks keep a short read cheap and a long one low in store calls: 1024 becomes 2048,
  // then 4096, and stays there.
  limit_ = std::min<std::size_t>(limit_ * 2, 4096);
  ids_ = std::move(*chunk);
  at_ = 0;
  return true;
}

std::optional<std::uint64_t> OrderedRangeCursor::next_id() {
  if (chunked_ && bounds_.lo && bounds_.lo->is_null()) return std::nullopt;
  for (;;) {
    while (at_ < ids_.size()) {
      const std::uint64_t id = ids_[at_++];
      // Sorted ids were tested in the constructor, whereas chunk ids are tested only here. A chunk
      // may lose all its ids to this test, hence the outer loop that goes on to the next one.
      if (!chunked_ || node_matches_range_filter(graph_, id, labels_, key_, bounds_)) return id;
    }
    if (!chunked_ || !fetch()) return std::nullopt;
  }
}

NodeRangeScanSink::NodeRangeScanSink(PipelineContext& ctx,
                                     const compiler::NodeByPropertyRangeScanExec& op, RowSink& down)
    : ctx_(ctx), op_(op), down_(down), labels_(ctx.graph, op.labels) {}

NodeRangeScanSink::~NodeRangeScanSink() = default;

// Collects the nodes whose stored temporal kind differs from a bound's, through the index for a
// single label and through a cached scan otherwise. The set removes ids reported for both bounds
// and puts the result in ascending id order.
std::vector<std::uint64_t> NodeRangeScanSink::other_kind_ids(const RangeBounds& bounds) {
  const TemporalKinds kinds = temporal_bound_kinds(bounds);
  std::vector<std::uint64_t> out;
  if (kinds.empty()) return out;
  std::set<std::uint64_t> other;
  bool fallback = true;
  if (single_label(op_.labels)) {
    fallback = false;
    for (const auto& [kind, value] : kinds) {
      auto stored = stored_form(*value);
      auto ids = stored ? ctx_.graph.node_range_other_temporal_kind_ids(op_.labels.front().front(),
                                                                        op_.key, *stored)
                        : std::nullopt;
      // One kind without an answer sends the whole request to the cached scan. Ids inserted before
      // that stay, and the set absorbs their repetition.
      if (!ids) {
        fallback = true;
        break;
      }
      other.insert(ids->begin(), ids->end());
    }
  }
  if (fallback) {
    // The cache holds every temporal value's kind regardless of the bounds, so one pass over the
    // candidates serves all later input rows of this sink. It reflects the graph as it was at the
    // first fallback.
    if (!temporal_cache_) {
      temporal_cache_.emplace();
      node_candidates(ctx_.graph, op_.labels).for_each([&](std::uint64_t id) {
        const store::Blob* blob = ctx_.graph.node_blob(id);
        if (blob == nullptr) return true;
        auto stored = store::StoredNode(*blob, ctx_.graph.names(), id).props().get(op_.key);
        if (!stored) return true;
        if (auto kind = temporal_kind(*stored)) temporal_cache_->emplace_back(id, *kind);
        return true;
      });
    }
    for (const auto& [id, kind] : *temporal_cache_) {
      if (differs_from_a_bound(kind, kinds)) other.insert(id);
    }
  }
  for (std::uint64_t id : other) {
    // With several labels or groups the candidates are checked against the full label condition
    // here; ids for a single label are taken as they are.
    if (!single_label(op_.labels) && !labels_.matches(id)) continue;
    out.push_back(id);
  }
  return out;
}

// Handles one input row: a Null slot yields nothing, a bound node is only tested, and a free slot
// starts the scan. Unlike the scan, the bound case needs no candidates, so it tests the range and
// the other temporal kinds directly on that node.
Step NodeRangeScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  RangeBounds bounds;
  if (!eval_range_bounds(ctx_, op_.lo, op_.lo_inclusive, op_.hi, op_.hi_inclusive, row, bounds)) {
    return Step::Stop;
  }
  const TemporalKinds kinds = temporal_bound_kinds(bounds);
  auto bound = node_binding(row, op_.var);
  if (!bound) return ctx_.fail(std::move(bound.error()));
  if (bound->state == SlotState::Null) return Step::Kept;
  if (bound->state == SlotState::Bound) {
    const bool pass = node_matches_range_filter(ctx_.graph, bound->id, labels_, op_.key, bounds) ||
                      (!kinds.empty() && node_is_other_kind(ctx_.graph, bound->id, labels_, op_.key, kinds));
    return pass ? down_.push(row) : Step::Kept;
  }
  WorkingRow work(row);
  auto emit = [&](std::uint64_t id) {
    // The row is requested again for each id, because the sink below may have taken the previous
    // one; work.after learns that from the returned step.
    Row& r = work.get();
    bind_node(r, op_.var, id);
    const Step s = down_.push(r);
    work.after(s);
    return s != Step::Stop;
  };
  const auto lo_stored = stored_form(bounds.lo);
  const auto hi_stored = stored_form(bounds.hi);

  // Values of another temporal kind than a bound, for the filter above.
  for (std::uint64_t id : other_kind_ids(bounds)) {
    if (!emit(id)) return Step::Stop;
  }
  // This check must follow the loop above: with a Null lower bound and a Date upper bound, nodes
  // of other temporal kinds still go to the filter.
  if (bounds.lo && bounds.lo->is_null()) return Step::Kept;

  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  // Looks at the deadline on every 256th candidate, counting rejected ones too in the unordered
  // scan, so a long run without matches can still be stopped. Without a deadline the counter is
  // not touched.
  auto deadline_due = [&] { return timed && (++tick & 255) == 0 && ctx_.deadline_hit(); };
  if (op_.order) {
    OrderedRangeCursor cursor(ctx_.graph, op_.labels, op_.key, bounds,
                              *op_.order == analyzer::SortDirection::Desc);
    while (auto id = cursor.next_id()) {
      if (deadline_due()) return Step::Stop;
      if (!emit(*id)) return Step::Stop;
    }
    return Step::Kept;
  }
  // Returning false from the callback only ends the walk over the ids; this flag carries the stop
  // out to the caller.
  bool stopped = false;
  range_candidates(ctx_.graph, op_.labels, op_.key, lo_stored, hi_stored, index_serves(bounds))
      .for_each([&](std::uint64_t id) {
    if (deadline_due()) {
      stopped = true;
      return false;
    }
    if (!node_matches_range_filter(ctx_.graph, id, labels_, op_.key, bounds)) return true;
    if (!emit(id)) {
      stopped = true;
      return false;
    }
    return true;
  });
  return stopped ? Step::Stop : Step::Kept;
}

// An empty list of types places no restriction, so every relationship passes.
bool relationship_type_in(const store::RelRef& rel, const std::vector<std::string>& types) {
  if (types.empty()) return true;
  const store::Name type = rel.rel_type();
  return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return type.view() == t; });
}

// Gathers ids type by type in the order of the list, without looking at properties. A type that
// the graph has no entry for adds nothing, while an empty list means all relationships.
std::vector<std::uint64_t> relationship_candidates_of_types(const store::InMemoryGraph& graph,
                                                            const std::vector<std::string>& types) {
  if (types.empty()) return graph.all_rel_ids();
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen;
  std::unordered_set<std::string_view> seen_types;
  for (const std::string& type : types) {
    // A repeated type is walked once: A, B, A reads A and then B. The views point into `types`,
    // which outlives the set.
    if (!seen_types.insert(type).second) continue;
    auto it = graph.relationships_by_type().find(type);
    if (it == graph.relationships_by_type().end()) continue;
    it->second.for_each_leaf([&](std::span<const std::uint64_t> leaf) {
      for (std::uint64_t id : leaf) {
        if (seen.insert(id).second) out.push_back(id);
      }
    });
  }
  return out;
}

// Follows the same sequence as the node scan, other temporal kinds first and range matches second,
// but leaves the binding of the relationship and its two ends to emit_rel_rows.
Step RelRangeScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  RangeBounds bounds;
  if (!eval_range_bounds(ctx_, op_.lo, op_.lo_inclusive, op_.hi, op_.hi_inclusive, row, bounds)) {
    return Step::Stop;
  }
  const TemporalKinds kinds = temporal_bound_kinds(bounds);
  auto emit = [&](std::uint64_t id, const store::RelRef& rel) {
    return emit_rel_rows(ctx_, op_.direction, op_.src, op_.rel, op_.dst, id, rel.src(), rel.dst(),
                         row, down_) != Step::Stop;
  };
  if (!kinds.empty()) {
    std::set<std::uint64_t> other;
    // The index is asked per type, so a scan without types has to use the cached pass. The same
    // happens when a single pair of type and kind gets no answer, which ends both loops.
    bool fallback = op_.types.empty();
    for (const std::string& type : op_.types) {
      for (const auto& [kind, value] : kinds) {
        auto stored = stored_form(*value);
        auto ids = stored ? ctx_.graph.relationship_range_other_temporal_kind_ids(type, op_.key, *stored)
                          : std::nullopt;
        if (!ids) {
          fallback = true;
          break;
        }
        other.insert(ids->begin(), ids->end());
      }
      if (fallback) break;
    }
    if (fallback) {
      // Filled once per sink with the kinds of all temporal values under the key, independent of
      // the bounds, so that later rows only filter it.
      if (!temporal_cache_) {
        temporal_cache_.emplace();
        for (std::uint64_t id : relationship_candidates_of_types(ctx_.graph, op_.types)) {
          auto rel = ctx_.graph.rel_at(id);
          if (!rel) continue;
          auto stored = rel->properties().get(op_.key);
          if (!stored) continue;
          if (auto kind = temporal_kind(*stored)) temporal_cache_->emplace_back(id, *kind);
        }
      }
      for (const auto& [id, kind] : *temporal_cache_) {
        if (differs_from_a_bound(kind, kinds)) other.insert(id);
      }
    }
    for (std::uint64_t id : other) {
      auto rel = ctx_.graph.rel_at(id);
      if (!rel || !relationship_type_in(*rel, op_.types)) continue;
      if (!emit(id, *rel)) return Step::Stop;
    }
  }
  if (bounds.lo && bounds.lo->is_null()) return Step::Kept;

  const auto lo_stored = stored_form(bounds.lo);
  const auto hi_stored = stored_form(bounds.hi);
  std::vector<std::uint64_t> candidates;
  if (op_.types.empty()) {
    candidates = ctx_.graph.all_rel_ids();
  } else if (!index_serves(bounds)) {
    candidates = relationship_candidates_of_types(ctx_.graph, op_.types);
  } else {
    std::unordered_set<std::uint64_t> seen;
    for (const std::string& type : op_.types) {
      auto ids = ctx_.graph.relationship_range_candidates(type, op_.key, ptr(lo_stored), ptr(hi_stored));
      // The fallback is decided per type: if the index answers for one type and not for another,
      // only the latter is read in full.
      std::vector<std::uint64_t> of_type =
          ids ? std::move(*ids) : relationship_candidates_of_types(ctx_.graph, {type});
      for (std::uint64_t id : of_type) {
        if (seen.insert(id).second) candidates.push_back(id);
      }
    }
  }
  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  for (std::uint64_t id : candidates) {
    if (timed && (++tick & 255) == 0 && ctx_.deadline_hit()) return Step::Stop;
    auto rel = ctx_.graph.rel_at(id);
    // Candidates may come from a source that ignored the bounds, so type, presence of the property
    // and range are all tested before a row is emitted.
    if (!rel || !relationship_type_in(*rel, op_.types)) continue;
    auto stored = rel->properties().get(op_.key);
    if (!stored || !bounds.contains(from_value_ref(*stored))) continue;
    if (!emit(id, *rel)) return Step::Stop;
  }
  return Step::Kept;
}

namespace {

// Shared driver of both row functions; Sink must be constructible from a context, an operator and
// a downstream sink.
template <class Sink, class Op>
ExecResult<std::vector<Row>> run_rows(const store::InMemoryGraph& graph, const ParamMap& params,
                                      std::vector<Row> rows, const Op& op,
                                      std::optional<Deadline> deadline) {
  // The scope has to exist before any row is pushed, since the sinks consult active_deadline()
  // while they run. Without a deadline argument, whatever deadline is already active stays in
  // force.
  std::optional<DeadlineScope> scope;
  if (deadline) scope.emplace(deadline);
  PipelineContext ctx(graph, params);
  std::vector<Row> out;
  VectorSink collect(out);
  Sink scan(ctx, op, collect);
  // Stop is treated as failure here and ctx.error is dereferenced, so a sink must have recorded an
  // error before it returns Stop. Rows collected up to then are discarded; no partial result is
  // returned.
  if (push_all(rows, scan) == Step::Stop) {
    discard_rows(std::move(out));
    return std::unexpected(std::move(*ctx.error));
  }
  return out;
}

}  // namespace

ExecResult<std::vector<Row>> node_by_property_range_scan_rows(
    const store::InMemoryGraph& graph, const ParamMap& params, std::vector<Row> rows,
    const compiler::NodeByPropertyRangeScanExec& op, std::optional<Deadline> deadline) {
  // The sink type is named because it appears in no argument; the operator type is deduced.
  return run_rows<NodeRangeScanSink>(graph, params, std::move(rows), op, deadline);
}

ExecResult<std::vector<Row>> rel_by_property_range_scan_rows(
    const store::InMemoryGraph& graph, const ParamMap& params, std::vector<Row> rows,
    const compiler::RelByPropertyRangeScanExec& op, std::optional<Deadline> deadline) {
  return run_rows<RelRangeScanSink>(graph, params, std::move(rows), op, deadline);
}

}  // namespace zelk::executor
