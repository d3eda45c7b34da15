/*
 * Finds the nodes and relationships whose property passes a text predicate or lies within a box or
 * a distance. For each input row a sink's push evaluates the searched value or point test, gathers
 * candidate ids from an index or else from the label or type lists, and tests each candidate's
 * stored value before a row goes downstream. An index answer may therefore hold ids that do not
 * match, but must not miss one that does. An empty optional from a lookup means that no index
 * answers and the lists are used, while an empty id list is a real answer. Step::Stop reports an
 * error, a passed deadline or a downstream stop; a row that cannot match returns Step::Kept.
 */
#include "executor/read/scan/text_point_scan.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_set>

#include "ast/expr.hpp"
#include "executor/eval/binops.hpp"
#include "executor/read/match/bindings.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/scan/range_scan.hpp"
#include "executor/value/conversion.hpp"

namespace zelk::executor {

using compiler::PointPredicate;
using compiler::TextPredicate;

// Compares bytes, with no case folding or Unicode normalisation. An empty pattern matches every
// string, since find then returns 0 rather than npos.
bool text_matches(TextPredicate predicate, std::string_view value, std::string_view pattern) noexcept {
  switch (predicate) {
    case TextPredicate::StartsWith: return value.starts_with(pattern);
    case TextPredicate::EndsWith: return value.ends_with(pattern);
    case TextPredicate::Contains: return value.find(pattern) != std::string_view::npos;
  }
  return false;
}

namespace {

// The text and point index lookups for nodes take one label name, so other label shapes go through
// fallback_candidates.
bool single_label(const LabelGroups& groups) {
  return groups.size() == 1 && groups.front().size() == 1;
}

NodeIdList fallback_candidates(const store::InMemoryGraph& graph, const LabelGroups& groups) {
  if (groups.size() == 1) return group_candidates(graph, groups.front());
  return node_candidates(graph, groups);
}

// The stored value of a live entity's property as a point, or nothing.
std::optional<ZelkPoint> stored_point(const store::ValueRef& v) {
  // Points are not a kind of their own in a ValueRef: they sit under Other, so the inner kind has
  // to be tested as well before get_if is dereferenced.
  if (v.kind() != store::ValueRef::Kind::Other ||
      v.as_other().kind() != store::PropertyValue::Kind::Point) {
    return std::nullopt;
  }
  return *v.as_other().get()->get_if<ZelkPoint>();
}

// Whether a stored value passes the predicate against the searched value,
// as the operator decides: two strings by their bytes; CONTAINS on a List is
// membership (an element equal to the searched value), decided by the
// operator itself; anything else fails.
bool stored_text_match(const store::ValueRef& stored, TextPredicate predicate, const ZelkValue& query) {
  // Strings are compared in place, without building a ZelkValue for each candidate. A string
  // property never passes for a searched value of another type.
  if (stored.kind() == store::ValueRef::Kind::String) {
    return query.is_string() && text_matches(predicate, stored.as_string(), query.as_string());
  }
  if (predicate != TextPredicate::Contains || stored.kind() != store::ValueRef::Kind::Other ||
      stored.as_other().kind() != store::PropertyValue::Kind::List) {
    return false;
  }
  const ZelkValue held = eval_binary_ref(ast::BinaryOp::Contains, from_value_ref(stored), query);
  // The operator may answer with something other than a Bool, such as Null; that counts as no
  // match.
  return held.is_bool() && held.as_bool();
}

// The searched value of a text scan for one row, or nothing when no value
// can pass: Null never does, and STARTS WITH and ENDS WITH pass only for a
// string. CONTAINS also looks for other values, as list elements.
bool searchable(TextPredicate predicate, const ZelkValue& query) {
  // The push methods rely on this test: once it passes for STARTS WITH or ENDS WITH the searched
  // value is a string, so pattern_of gives a value and `*pattern` may be read.
  if (query.is_null()) return false;
  return query.is_string() || predicate == TextPredicate::Contains;
}

// The pattern of a string searched value; none for another value.
std::optional<std::string_view> pattern_of(const ZelkValue& query) {
  // The view borrows the bytes of `query`, which must outlive it; the push methods keep the
  // evaluated value in a local for the whole scan.
  if (!query.is_string()) return std::nullopt;
  return std::string_view(query.as_string());
}

// Full test of one node, used both for scan candidates and for a node the row has already bound.
// Labels are tested before the property is read, and an id without a stored record or a node
// without the key fails.
bool node_text_match(const store::InMemoryGraph& graph, std::uint64_t id, const LabelMatcher& labels,
                     const std::string& key, TextPredicate predicate, const ZelkValue& query) {
  const store::Blob* blob = graph.node_blob(id);
  if (blob == nullptr || !labels.matches_blob(*blob, id)) return false;
  auto stored = store::StoredNode(*blob, graph.names(), id).props().get(key);
  return stored && stored_text_match(*stored, predicate, query);
}

bool node_point_match(const store::InMemoryGraph& graph, std::uint64_t id, const LabelMatcher& labels,
                      const std::string& key, const PointTest& test) {
  const store::Blob* blob = graph.node_blob(id);
  if (blob == nullptr || !labels.matches_blob(*blob, id)) return false;
  auto stored = store::StoredNode(*blob, graph.names(), id).props().get(key);
  if (!stored) return false;
  auto p = stored_point(*stored);
  return p && test.passes(*p);
}

// Pushes one row per candidate that `match` accepts, the node bound at `var`.
template <class Match>
Step emit_nodes(PipelineContext& ctx, Row& row, VarId var, const NodeIdList& candidates,
                RowSink& down, Match match) {
  WorkingRow work(row);
  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  bool stopped = false;
  candidates.for_each([&](std::uint64_t id) {
    // The deadline is looked at on every 256th candidate, counting those that do not match, so a
    // long scan with few hits still ends in time. Without a deadline the counter is not touched.
    if (timed && (++tick & 255) == 0 && ctx.deadline_hit()) {
      stopped = true;
      return false;
    }
    // In this callback true moves on to the next id and false ends the walk; `stopped` carries the
    // reason out to the return below.
    if (!match(id)) return true;
    Row& r = work.get();
    bind_node(r, var, id);
    const Step s = down.push(r);
    if (s == Step::Stop) {
      stopped = true;
      return false;
    }
    work.after(s);
    return true;
  });
  return stopped ? Step::Stop : Step::Kept;
}

// The x ranges of a box's index lookup: two for a WGS-84 box across the
// antimeridian.
std::vector<std::array<double, 4>> box_ranges(const PointTest& t) {
  const bool geographic = store::srid_is_geographic(t.a.srid);
  // When one corner's coordinate is NaN the other corner's is used, because std::min and std::max
  // would give a result that depends on argument order.
  auto lo = [](double p, double q) { return std::isnan(p) ? q : (std::isnan(q) ? p : std::min(p, q)); };
  auto hi = [](double p, double q) { return std::isnan(p) ? q : (std::isnan(q) ? p : std::max(p, q)); };
  const double y1 = lo(t.a.y, t.b.y);
  const double y2 = hi(t.a.y, t.b.y);
  // A lower-left x greater than the upper-right x means the box wraps: from 170 to -170 it becomes
  // 170..180 and -180..-170. For other SRIDs the corners are merely put in order, so 5 and 2 give
  // 2..5.
  if (geographic && t.a.x > t.b.x) return {{t.a.x, y1, 180.0, y2}, {-180.0, y1, t.b.x, y2}};
  return {{lo(t.a.x, t.b.x), y1, hi(t.a.x, t.b.x), y2}};
}

void append_unique(std::vector<std::uint64_t>& out, std::unordered_set<std::uint64_t>& seen,
                   const std::vector<std::uint64_t>& ids) {
  // Keeps the order of first appearance; `seen` is shared between calls so that an id found under
  // an earlier type is not added again.
  for (std::uint64_t id : ids) {
    if (seen.insert(id).second) out.push_back(id);
  }
}

// Whether the POINT index on (label or type, key) holds a point of another
// SRID than `srid`; nothing without such an index.
std::optional<bool> holds_other_srid(const store::InMemoryGraph& graph,
                                     store::StoredIndexEntity entity, const std::string& scope,
                                     const std::string& key, std::uint32_t srid) {
  return graph.point_indexes(entity).read()->holds_srid_other_than(scope, key, srid);
}

// Index candidates of a point test on one label (type); nothing when no
// POINT index covers it.
template <class ByBox, class ByDistance>
std::optional<std::vector<std::uint64_t>> point_index_candidates(const PointTest& t, ByBox by_box,
                                                                 ByDistance by_distance) {
  std::vector<std::array<double, 4>> boxes;
  if (t.box) {
    boxes = box_ranges(t);
  } else if (store::srid_is_geographic(t.a.srid)) {
    boxes = geographic_distance_boxes(t.a.x, t.a.y, t.max_distance);
  } else {
    // A planar distance is a lookup of its own and needs no boxes; its empty optional passes
    // straight to the caller.
    return by_distance(t.a.x, t.a.y, t.max_distance);
  }
  std::vector<std::uint64_t> out;
  for (const auto& b : boxes) {
    auto ids = by_box(b[0], b[1], b[2], b[3]);
    // One box without an answer discards what was collected, so the caller falls back to the full
    // list rather than to part of the matches.
    if (!ids) return std::nullopt;
    out.insert(out.end(), ids->begin(), ids->end());
  }
  // Boxes can share an edge or overlap, so a point may be returned by two of them; without this
  // step its entity would give two rows.
  if (boxes.size() > 1) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

}  // namespace

// Covers the circle around (x, y), in degrees, with latitude and longitude boxes on a sphere. For
// 111195 m, about one degree of arc, around latitude 60, the boxes span latitudes of about 59 to
// 61 and reach about 2.06 degrees to each side in longitude, since the parallels shrink towards
// the pole.
std::vector<std::array<double, 4>> geographic_distance_boxes(double x, double y, double metres) {
  // Written as a negation so that a NaN distance is refused too. No boxes means no candidates, not
  // a fallback to the label list. An infinite distance passes and ends as the whole globe.
  if (!(metres >= 0) || !std::isfinite(x) || !std::isfinite(y)) return {};
  constexpr double kRadius = 6371000.0;
  constexpr double kDegree = std::numbers::pi / 180.0;
  // A margin over rounding: the boxes only choose candidates.
  const double delta = metres / kRadius * 1.0001 + 1e-12;  // the angle, in radians
  const double dlat = delta / kDegree + 1e-9;
  const double lat_lo = y - dlat;
  const double lat_hi = y + dlat;
  std::vector<std::array<double, 4>> boxes;
  // Stays at 360, meaning every longitude, when the latitude band reaches a pole or when the sine
  // bound below is 1 or more and asin has no use.
  double dlon = 360.0;
  if (lat_lo > -90.0 && lat_hi < 90.0) {
    // Along a parallel: sin(dlon / 2) <= sin(delta / 2) / cos(latitude),
    // the largest latitude of the band giving the widest reach.
    const double widest = std::max(std::fabs(lat_lo), std::fabs(lat_hi)) * kDegree;
    const double s = std::sin(std::min(delta, std::numbers::pi) / 2) / std::cos(widest);
    if (s < 1.0) dlon = 2 * std::asin(s) / kDegree * 1.0001 + 1e-9;
  }
  const double y1 = std::max(lat_lo, -90.0);
  const double y2 = std::min(lat_hi, 90.0);
  if (dlon >= 180.0) {
    boxes.push_back({-180.0, y1, 180.0, y2});
  } else {
    // Brings the centre into -180..180, so 190 becomes -170, before the edges are compared with
    // the antimeridian.
    const double cx = std::remainder(x, 360.0);
    const double x1 = cx - dlon;
    const double x2 = cx + dlon;
    // With dlon below 180 the box is narrower than a full turn, so at most one side crosses. A
    // centre at -179 with a reach of 2 gives 179..180 and -180..-177.
    if (x1 < -180.0) {
      boxes.push_back({x1 + 360.0, y1, 180.0, y2});
      boxes.push_back({-180.0, y1, x2, y2});
    } else if (x2 > 180.0) {
      boxes.push_back({x1, y1, 180.0, y2});
      boxes.push_back({-180.0, y1, x2 - 360.0, y2});
    } else {
      boxes.push_back({x1, y1, x2, y2});
    }
  }
  // Longitudes stored one turn outside -180..180 name the same places.
  const std::size_t n = boxes.size();
  // `n` is fixed beforehand because the loop appends to the vector it reads, and `b` is a copy
  // because push_back may move the elements. One box becomes three, two become six.
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = boxes[i];
    boxes.push_back({b[0] + 360.0, b[1], b[2] + 360.0, b[3]});
    boxes.push_back({b[0] - 360.0, b[1], b[2] - 360.0, b[3]});
  }
  return boxes;
}

// A distance test has no second corner, so `b` is compared only for a box.
bool PointTest::comparable(const ZelkPoint& p) const noexcept {
  return p.srid == a.srid && (!box || p.srid == b.srid);
}

// Where the store gives no answer for the box or the distance, the point does not pass.
// `inclusive` matters only when the distance equals the limit exactly.
bool PointTest::holds(const ZelkPoint& p) const {
  if (box) return store::bbox_contains(p, a, b).value_or(false);
  const auto d = store::point_distance(p, a);
  if (!d || std::isnan(*d) || std::isnan(max_distance)) return false;
  return max_distance > *d || (inclusive && max_distance == *d);
}

// An empty result has two meanings, told apart by `failed`: true when an evaluation failed and the
// scan must stop, false when the operands are of the wrong kind, Null included, and the row just
// yields nothing.
std::optional<PointTest> eval_point_test(PipelineContext& ctx, const PointPredicate& p,
                                         const Row& row, bool& failed) {
  failed = false;
  PointTest t;
  if (const auto* box = std::get_if<PointPredicate::WithinBBox>(&p.node)) {
    auto ll = ctx.eval_checked(box->lower_left, row);
    if (!ll) return failed = true, std::nullopt;
    auto ur = ctx.eval_checked(box->upper_right, row);
    if (!ur) return failed = true, std::nullopt;
    // Kinds are checked only after both corners are evaluated, so an error in the second one
    // surfaces even when the first is Null.
    if (ll->kind() != ZelkValue::Kind::Point || ur->kind() != ZelkValue::Kind::Point) return std::nullopt;
    t.box = true;
    t.a = ll->as_point();
    t.b = ur->as_point();
    return t;
  }
  const auto& dist = std::get<PointPredicate::WithinDistance>(p.node);
  auto centre = ctx.eval_checked(dist.center, row);
  if (!centre) return failed = true, std::nullopt;
  auto max = ctx.eval_checked(dist.max_distance, row);
  if (!max) return failed = true, std::nullopt;
  if (centre->kind() != ZelkValue::Kind::Point || !max->is_number()) return std::nullopt;
  t.box = false;
  t.a = centre->as_point();
  // An Int limit is compared as a double, which is exact up to 2^53 in magnitude.
  t.max_distance = max->is_int() ? static_cast<double>(max->as_int()) : max->as_float();
  t.inclusive = dist.inclusive;
  return t;
}

// The searched value is evaluated before the node variable is looked at, so its error is reported
// even for a row whose node is Null.
Step NodeTextScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  auto query = ctx_.eval_checked(op_.query, row);
  if (!query) return Step::Stop;
  if (!searchable(op_.predicate, *query)) return Step::Kept;
  const std::optional<std::string_view> pattern = pattern_of(*query);
  auto match = [&](std::uint64_t id) {
    return node_text_match(ctx_.graph, id, labels_, op_.key, op_.predicate, *query);
  };
  auto bound = node_binding(row, op_.var);
  if (!bound) return ctx_.fail(std::move(bound.error()));
  if (bound->state == SlotState::Null) return Step::Kept;
  // A node bound earlier is tested alone and the row passed on as it is, with no candidate walk.
  if (bound->state == SlotState::Bound) return match(bound->id) ? down_.push(row) : Step::Kept;
  NodeIdList candidates = NodeIdList::none();
  if (single_label(op_.labels)) {
    const std::string& label = op_.labels.front().front();
    // CONTAINS also takes the list holders (membership); the other two
    // predicates only ever hold for strings.
    auto ids = op_.predicate == TextPredicate::Contains
                   ? ctx_.graph.node_text_contains_candidates(label, op_.key, pattern)
                   : ctx_.graph.node_text_candidates(label, op_.key, *pattern);
    // Only a lookup without an answer falls back to the label's nodes; an empty id list is kept
    // and yields no rows.
    candidates = ids ? NodeIdList::owned(std::move(*ids)) : group_candidates(ctx_.graph, op_.labels.front());
  } else {
    candidates = fallback_candidates(ctx_.graph, op_.labels);
  }
  return emit_nodes(ctx_, row, op_.var, candidates, down_, match);
}

// Follows the same steps as the text scan: evaluate, test a bound node alone, else gather
// candidates and test each one with `match`.
Step NodePointScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  bool failed = false;
  auto test = eval_point_test(ctx_, op_.predicate, row, failed);
  if (failed) return Step::Stop;
  if (!test) return Step::Kept;
  auto match = [&](std::uint64_t id) { return node_point_match(ctx_.graph, id, labels_, op_.key, *test); };
  auto bound = node_binding(row, op_.var);
  if (!bound) return ctx_.fail(std::move(bound.error()));
  if (bound->state == SlotState::Null) return Step::Kept;
  if (bound->state == SlotState::Bound) return match(bound->id) ? down_.push(row) : Step::Kept;
  NodeIdList candidates = NodeIdList::none();
  if (single_label(op_.labels)) {
    const std::string& label = op_.labels.front().front();
    std::optional<std::vector<std::uint64_t>> ids;
    // The test decides whether the index may answer, asking through the callback whether points of
    // another SRID are indexed. If it declines, `ids` stays empty and the label's nodes are
    // scanned instead.
    if (test->index_answers([&](std::uint32_t srid) {
          return holds_other_srid(ctx_.graph, store::StoredIndexEntity::Node, label, op_.key, srid);
        })) {
      ids = point_index_candidates(
          *test,
          [&](double x1, double y1, double x2, double y2) {
            return ctx_.graph.node_point_within_bbox(label, op_.key, x1, y1, x2, y2);
          },
          [&](double x, double y, double r) {
            return ctx_.graph.node_point_within_distance(label, op_.key, x, y, r);
          });
    }
    candidates = ids ? NodeIdList::owned(std::move(*ids)) : group_candidates(ctx_.graph, op_.labels.front());
  } else {
    candidates = fallback_candidates(ctx_.graph, op_.labels);
  }
  return emit_nodes(ctx_, row, op_.var, candidates, down_, match);
}

namespace {

// Relationship candidates: per type the index answer (or the type's list),
// concatenated without repeats; every relationship without types.
template <class Lookup>
std::vector<std::uint64_t> rel_candidates(const store::InMemoryGraph& graph,
                                          const std::vector<std::string>& types, Lookup lookup) {
  // Without types no index is asked, as each lookup needs a type name.
  if (types.empty()) return graph.all_rel_ids();
  std::vector<std::uint64_t> out;
  std::unordered_set<std::uint64_t> seen;
  for (const std::string& type : types) {
    auto ids = lookup(type);
    // The choice is made for each type separately, so one type can be answered by its index while
    // the next one is read from its list.
    append_unique(out, seen, ids ? *ids : relationship_candidates_of_types(graph, {type}));
  }
  return out;
}

// Tests the type and the property of each candidate again, then leaves the row's bindings, the
// direction and the endpoints to emit_rel_rows. Unlike the node sinks, the relationship sinks do
// not look at existing bindings before walking the candidates.
template <class Match>
Step emit_rels(PipelineContext& ctx, const std::vector<std::uint64_t>& candidates,
               const std::vector<std::string>& types, Direction direction, VarId src, VarId rel,
               VarId dst, const Row& row, RowSink& down, Match match) {
  const bool timed = active_deadline().has_value();
  std::uint32_t tick = 0;
  for (std::uint64_t id : candidates) {
    if (timed && (++tick & 255) == 0 && ctx.deadline_hit()) return Step::Stop;
    auto r = ctx.graph.rel_at(id);
    // An id that no longer resolves to a relationship is skipped, not treated as an error.
    if (!r || !relationship_type_in(*r, types)) continue;
    if (!match(*r)) continue;
    if (emit_rel_rows(ctx, direction, src, rel, dst, id, r->src(), r->dst(), row, down) == Step::Stop) {
      return Step::Stop;
    }
  }
  return Step::Kept;
}

}  // namespace

// The lookup runs once for each type; `query` and `pattern` are evaluated once and shared by the
// lookups and the final test.
Step RelTextScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  auto query = ctx_.eval_checked(op_.query, row);
  if (!query) return Step::Stop;
  if (!searchable(op_.predicate, *query)) return Step::Kept;
  const std::optional<std::string_view> pattern = pattern_of(*query);
  const auto candidates = rel_candidates(ctx_.graph, op_.types, [&](const std::string& type) {
    return op_.predicate == TextPredicate::Contains
               ? ctx_.graph.relationship_text_contains_candidates(type, op_.key, pattern)
               : ctx_.graph.relationship_text_candidates(type, op_.key, *pattern);
  });
  return emit_rels(ctx_, candidates, op_.types, op_.direction, op_.src, op_.rel, op_.dst, row, down_,
                   [&](const store::RelRef& r) {
                     auto v = r.properties().get(op_.key);
                     return v && stored_text_match(*v, op_.predicate, *query);
                   });
}

// Evaluates the point test once for the row, then asks the index type by type and tests every
// candidate's stored point.
Step RelPointScanSink::push(Row& row) {
  if (ctx_.deadline_hit()) return Step::Stop;
  bool failed = false;
  auto test = eval_point_test(ctx_, op_.predicate, row, failed);
  if (failed) return Step::Stop;
  if (!test) return Step::Kept;
  const auto candidates = rel_candidates(ctx_.graph, op_.types, [&](const std::string& type) {
    std::optional<std::vector<std::uint64_t>> none;
    if (!test->index_answers([&](std::uint32_t srid) {
          return holds_other_srid(ctx_.graph, store::StoredIndexEntity::Relationship, type, op_.key,
                                  srid);
        })) {
      // The empty optional makes rel_candidates read this type's list; an empty vector here would
      // drop its relationships.
      return none;
    }
    return point_index_candidates(
        *test,
        [&](double x1, double y1, double x2, double y2) {
          return ctx_.graph.relationship_point_within_bbox(type, op_.key, x1, y1, x2, y2);
        },
        [&](double x, double y, double r) {
          return ctx_.graph.relationship_point_within_distance(type, op_.key, x, y, r);
        });
  });
  return emit_rels(ctx_, candidates, op_.types, op_.direction, op_.src, op_.rel, op_.dst, row, down_,
                   [&](const store::RelRef& r) {
                     auto v = r.properties().get(op_.key);
                     if (!v) return false;
                     auto p = stored_point(*v);
                     return p && test->passes(*p);
                   });
}

}  // namespace zelk::executor
