/*
 * Finds index-backed replacements for a node scan or a relationship expansion and chooses among
 * them by estimated row count. The collectors take a predicate apart at its ANDs, look for
 * equality, IN, range, text and point tests on one variable's property, and build one operator for
 * each usable test. Range, text and point candidates also need a matching index in the statistics.
 * score_logical_op then estimates the rows of an operator, and pick_best_candidate keeps the
 * cheapest candidate that is no worse than the current operator. Finding nothing is a normal
 * answer and leaves the caller without a replacement.
 */
#include "compiler/optimizer/candidates.hpp"

#include <cmath>
#include <limits>
#include <set>

#include "compiler/planner/expr_build.hpp"

namespace zelk::compiler {
namespace {

using analyzer::BinaryOp;
using analyzer::LiteralValue;
using analyzer::UnaryOp;

// The view covers a whole literal, so the data() that prefix_end_of passes on ends in a null byte.
constexpr std::string_view kPrefixEndMissing = "string.prefix_end is a builtin";

// A seek value must be known before `v` is bound, so it may not read `v`: n.a = n.b offers no seek
// on n.
bool free_of(const ResolvedExpr& expr, VarId v) {
  std::set<VarId> vars;
  expr.collect_vars(vars);
  return !vars.contains(v);
}

// The pointer leads into `expr` and is good only as long as that expression lives.
const std::string* string_literal(const ResolvedExpr& expr) {
  const auto* l = expr.get_if<ResolvedExpr::Literal>();
  if (l == nullptr) return nullptr;
  const auto* s = l->value.get_if<LiteralValue::String>();
  return s == nullptr ? nullptr : &s->value;
}

bool is_empty_string_literal(const ResolvedExpr& expr) {
  const std::string* s = string_literal(expr);
  return s != nullptr && s->empty();
}

// A literal text with no text after it in code point order among the texts
// it prefixes: one or more U+10FFFF characters (UTF-8 F4 8F BF BF).
bool has_no_prefix_end(const ResolvedExpr& expr) {
  const std::string* s = string_literal(expr);
  // Each U+10FFFF takes four bytes, so a text of another length, such as 5 for one ASCII letter
  // and one U+10FFFF, must hold some other character. The empty text is left out too.
  if (s == nullptr || s->empty() || s->size() % 4 != 0) return false;
  for (std::size_t i = 0; i < s->size(); i += 4) {
    if (s->compare(i, 4, "\xF4\x8F\xBF\xBF") != 0) return false;
  }
  return true;
}

// Where the two literal bounds stand to each other: <0, 0, >0, or nothing
// when they cannot be compared at planning time.
std::optional<int> compare_literal_bounds(const ResolvedExpr& a, const ResolvedExpr& b) {
  auto na = literal_number(a);
  auto nb = literal_number(b);
  if (na && nb) {
    // NaN is neither below nor above any number and would fall through to 0, as if the bounds were
    // equal.
    if (std::isnan(*na) || std::isnan(*nb)) return std::nullopt;
    if (*na < *nb) return -1;
    if (*na > *nb) return 1;
    return 0;
  }
  const std::string* sa = string_literal(a);
  const std::string* sb = string_literal(b);
  if (sa != nullptr && sb != nullptr) {
    // std::string compares bytes as unsigned values, which for UTF-8 is code point order.
    int c = sa->compare(*sb);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return std::nullopt;
}

// Adds one bound to the record, which describes a single key: the first key seen claims it, and
// bounds on other keys are passed over. For n.a > 1 AND n.b < 5 the record holds only the lower
// bound on a.
void merge_bound(RangeRecord& record, bool& has_key, const std::string& key, bool upper,
                 const ResolvedExpr& bound, bool inclusive) {
  if (!has_key) {
    record.key = key;
    has_key = true;
  } else if (record.key != key) {
    return;
  }
  std::optional<ResolvedExpr>& stored = upper ? record.hi : record.lo;
  bool& stored_inclusive = upper ? record.hi_inclusive : record.lo_inclusive;
  if (!stored) {
    stored = bound;
    stored_inclusive = inclusive;
    return;
  }
  auto c = compare_literal_bounds(bound, *stored);
  // Bounds that cannot be compared, such as a parameter and a literal, leave the first one in
  // place. The range may then admit more rows than the predicate, so it does not stand for the
  // whole predicate.
  if (!c) return;
  // The smaller upper bound and the larger lower bound win: with > 3 stored, > 5 compares as 1 and
  // replaces it.
  bool tighter = upper ? *c < 0 : *c > 0;
  // For equal values the strict bound is the tighter one, so < 5 replaces <= 5 but not the other
  // way round.
  if (*c == 0) tighter = !inclusive && stored_inclusive;
  if (tighter) {
    stored = bound;
    stored_inclusive = inclusive;
  }
}

bool is_literal_integer(const ResolvedExpr& expr, std::int64_t value) {
  const auto* l = expr.get_if<ResolvedExpr::Literal>();
  if (l == nullptr) return false;
  const auto* i = l->value.get_if<LiteralValue::Integer>();
  return i != nullptr && i->value == value;
}

const ResolvedExpr::Function* builtin_named(const ResolvedExpr& expr, std::string_view name) {
  const auto* f = expr.get_if<ResolvedExpr::Function>();
  if (f == nullptr || !is_builtin_named(f->function, name)) return nullptr;
  return f;
}

// Search an AND tree, left operand first, for the first node `match`
// answers for.
template <class R, class F>
std::optional<R> first_in_and_tree(const ResolvedExpr& predicate, F match) {
  // An explicit stack stands in for recursion, so a long AND chain does not use up the call stack.
  std::vector<const ResolvedExpr*> stack{&predicate};
  while (!stack.empty()) {
    const ResolvedExpr* e = stack.back();
    stack.pop_back();
    const auto* bin = e->get_if<ResolvedExpr::Binary>();
    if (bin != nullptr && bin->op == BinaryOp::And) {
      // The right operand is pushed first so that the left one is popped first: (a AND b) AND c is
      // visited as a, b, c.
      stack.push_back(bin->rhs.get());
      stack.push_back(bin->lhs.get());
      continue;
    }
    if (auto found = match(*e)) return found;
  }
  return std::nullopt;
}

// Looks at the first label of the first group alone. Row estimates and index lookups go by this
// one label, while the candidates carry all the label groups.
std::optional<std::string> first_label(const LabelGroups& labels) {
  if (labels.empty() || labels.front().empty()) return std::nullopt;
  return labels.front().front();
}

// Builds a call around the query instead of computing the end here, so the query may be any
// expression and not just a literal.
ResolvedExpr prefix_end_of(const ResolvedExpr& query) {
  return builtin_call("string.prefix_end", {query}, kPrefixEndMissing.data());
}

// `has` selects which kind of index to ask for. Every type must have it, since a scan of the
// indexes would miss the relationships of a type without one. No types means no restriction, which
// no set of named types can cover.
bool all_types(const std::vector<std::string>& types, const std::string& key,
               bool (StatsView::*has)(std::string_view, std::string_view) const,
               const StatsView& stats) {
  if (types.empty()) return false;
  for (const std::string& type : types) {
    if (!(stats.*has)(type, key)) return false;
  }
  return true;
}

// An unknown count stays unknown instead of becoming 0, which would beat every other estimate.
// Rounding up keeps small counts above zero: 10 rows with divisor 4 give 3.
Estimate label_based(const LabelGroups& labels, const StatsView& stats, std::uint64_t divisor) {
  auto label = first_label(labels);
  if (!label) return std::nullopt;
  auto n = stats.label_count(*label);
  if (!n) return std::nullopt;
  return ceil_div(*n, divisor);
}

Estimate type_based(const std::vector<std::string>& types, Direction direction,
                    const StatsView& stats, std::uint64_t divisor) {
  auto t = stats.types_count(types);
  if (!t) return std::nullopt;
  std::uint64_t estimate = ceil_div(*t, divisor);
  // An undirected pattern can match a relationship from either end, so 10 relationships with
  // divisor 4 give 3, then 6.
  if (direction == Direction::Undirected) estimate = saturating_mul(estimate, 2);
  return estimate;
}

// The divisors are fixed guesses at selectivity: of 1000 rows, Contains is taken to keep 500, and
// StartsWith or EndsWith 250.
std::uint64_t text_divisor(TextPredicate kind) { return kind == TextPredicate::Contains ? 2 : 4; }

}  // namespace

// The pointers lead into `predicate`, which must outlive them. A predicate that is not an AND is
// its own single conjunct, so an OR stays whole and the tests inside it are not offered.
std::vector<const ResolvedExpr*> and_conjuncts(const ResolvedExpr& predicate) {
  std::vector<const ResolvedExpr*> out;
  std::vector<const ResolvedExpr*> stack{&predicate};
  while (!stack.empty()) {
    const ResolvedExpr* e = stack.back();
    stack.pop_back();
    const auto* bin = e->get_if<ResolvedExpr::Binary>();
    if (bin != nullptr && bin->op == BinaryOp::And) {
      stack.push_back(bin->rhs.get());
      stack.push_back(bin->lhs.get());
    } else {
      out.push_back(e);
    }
  }
  return out;
}

// Equalities are searched before any IN, because one id is narrower than a list: an IN test on the
// id followed by an equality still yields the equality. The flag in IdSeek tells a list from a
// single value.
std::optional<IdSeek> id_seek_value(const ResolvedExpr& predicate, VarId v, std::string_view name_a,
                                    std::string_view name_b) {
  auto conjuncts = and_conjuncts(predicate);
  for (const ResolvedExpr* c : conjuncts) {
    const auto* bin = c->get_if<ResolvedExpr::Binary>();
    if (bin == nullptr || bin->op != BinaryOp::Eq) continue;
    if (is_id_call_of(*bin->lhs, v, name_a, name_b) && free_of(*bin->rhs, v)) {
      return IdSeek{*bin->rhs, false};
    }
    if (is_id_call_of(*bin->rhs, v, name_a, name_b) && free_of(*bin->lhs, v)) {
      return IdSeek{*bin->lhs, false};
    }
  }
  for (const ResolvedExpr* c : conjuncts) {
    const auto* bin = c->get_if<ResolvedExpr::Binary>();
    if (bin == nullptr || bin->op != BinaryOp::In) continue;
    // Only the left side can be the id call here, because the right side of IN is the list.
    if (is_id_call_of(*bin->lhs, v, name_a, name_b) && free_of(*bin->rhs, v)) {
      return IdSeek{*bin->rhs, true};
    }
  }
  return std::nullopt;
}

std::optional<RangeRecord> collect_range_bounds(const ResolvedExpr& predicate, VarId v) {
  RangeRecord record;
  bool has_key = false;
  for (const ResolvedExpr* c : and_conjuncts(predicate)) {
    const auto* bin = c->get_if<ResolvedExpr::Binary>();
    if (bin == nullptr) continue;
    const bool less = bin->op == BinaryOp::Lt || bin->op == BinaryOp::Le;
    const bool greater = bin->op == BinaryOp::Gt || bin->op == BinaryOp::Ge;
    if (!less && !greater) continue;
    const bool inclusive = bin->op == BinaryOp::Le || bin->op == BinaryOp::Ge;
    // With the property on the left, < and <= give an upper bound.
    if (auto key = property_key_of(*bin->lhs, v); key && free_of(*bin->rhs, v)) {
      merge_bound(record, has_key, *key, less, *bin->rhs, inclusive);
    } else if (auto key2 = property_key_of(*bin->rhs, v); key2 && free_of(*bin->lhs, v)) {
      // With the property on the right the roles swap: in 5 < n.x `greater` is false, so 5 becomes
      // an exclusive lower bound.
      merge_bound(record, has_key, *key2, greater, *bin->lhs, inclusive);
    }
  }
  if (!has_key) return std::nullopt;
  return record;
}

// A strict bound at the very end of the int64 range excludes next to nothing, so it counts as no
// bound. The collectors offer no range scan when both sides are open.
bool range_is_open(const RangeRecord& range) {
  const bool lo_open =
      !range.lo ||
      (!range.lo_inclusive && is_literal_integer(*range.lo, std::numeric_limits<std::int64_t>::min()));
  const bool hi_open =
      !range.hi ||
      (!range.hi_inclusive && is_literal_integer(*range.hi, std::numeric_limits<std::int64_t>::max()));
  return lo_open && hi_open;
}

std::optional<TextRecord> text_predicate_for_var(const ResolvedExpr& predicate, VarId v) {
  return first_in_and_tree<TextRecord>(predicate, [v](const ResolvedExpr& e) -> std::optional<TextRecord> {
    const auto* bin = e.get_if<ResolvedExpr::Binary>();
    if (bin == nullptr) return std::nullopt;
    TextPredicate kind;
    switch (bin->op) {
      case BinaryOp::StartsWith:
        kind = TextPredicate::StartsWith;
        break;
      case BinaryOp::EndsWith:
        kind = TextPredicate::EndsWith;
        break;
      case BinaryOp::Contains:
        kind = TextPredicate::Contains;
        break;
      default:
        return std::nullopt;
    }
    // The property must be the left operand, as these operators are not symmetric: 'abc' STARTS
    // WITH n.name tests the literal, not the property.
    auto key = property_key_of(*bin->lhs, v);
    if (!key || !free_of(*bin->rhs, v)) return std::nullopt;
    return TextRecord{*key, kind, *bin->rhs};
  });
}

std::optional<PointRecord> point_predicate_for_var(const ResolvedExpr& predicate, VarId v) {
  return first_in_and_tree<PointRecord>(predicate, [v](const ResolvedExpr& e) -> std::optional<PointRecord> {
    if (const auto* f = builtin_named(e, "geo.within_bbox")) {
      if (f->args.size() != 3) return std::nullopt;
      auto key = property_key_of(f->args[0], v);
      if (!key || !free_of(f->args[1], v) || !free_of(f->args[2], v)) return std::nullopt;
      return PointRecord{*key, PointPredicate{PointPredicate::WithinBBox{f->args[1], f->args[2]}}};
    }
    const auto* bin = e.get_if<ResolvedExpr::Binary>();
    if (bin == nullptr) return std::nullopt;
    const bool less = bin->op == BinaryOp::Lt || bin->op == BinaryOp::Le;
    const bool greater = bin->op == BinaryOp::Gt || bin->op == BinaryOp::Ge;
    if (!less && !greater) return std::nullopt;
    // Turns both spellings into one: distance < 5 and 5 > distance both put the call in `small`
    // and 5 in `large`. A test for more than a distance puts the call in `large` and finds no
    // match.
    const ResolvedExpr& small = less ? *bin->lhs : *bin->rhs;
    const ResolvedExpr& large = less ? *bin->rhs : *bin->lhs;
    const auto* f = builtin_named(small, "geo.distance");
    if (f == nullptr || f->args.size() != 2) return std::nullopt;
    // The property has to be the first argument; the second becomes the point from which the
    // distance is measured.
    auto key = property_key_of(f->args[0], v);
    if (!key || !free_of(f->args[1], v) || !free_of(large, v)) return std::nullopt;
    const bool inclusive = bin->op == BinaryOp::Le || bin->op == BinaryOp::Ge;
    return PointRecord{*key,
                       PointPredicate{PointPredicate::WithinDistance{f->args[1], large, inclusive}}};
  });
}

// Answers only for numbers written in the query, so a parameter gives nothing. Signs are followed
// inwards: -(-5) gives -5 for the inner expression, then 5.
std::optional<double> literal_number(const ResolvedExpr& expr) {
  if (const auto* l = expr.get_if<ResolvedExpr::Literal>()) {
    if (const auto* i = l->value.get_if<LiteralValue::Integer>()) return static_cast<double>(i->value);
    if (const auto* f = l->value.get_if<LiteralValue::Float>()) return f->value;
    return std::nullopt;
  }
  if (const auto* u = expr.get_if<ResolvedExpr::Unary>()) {
    if (u->op == UnaryOp::Not) return std::nullopt;
    auto inner = literal_number(*u->expr);
    if (!inner) return std::nullopt;
    return u->op == UnaryOp::Neg ? -*inner : *inner;
  }
  return std::nullopt;
}

// Reads a point from a map literal in either of two forms, a geo.point call or a cast.to call
// whose target type is point. Longitude comes first in the pair.
std::optional<std::pair<double, double>> point_lon_lat(const ResolvedExpr& expr) {
  const ResolvedExpr::Map* map = nullptr;
  if (const auto* f = builtin_named(expr, "geo.point")) {
    if (f->args.size() != 1) return std::nullopt;
    map = f->args[0].get_if<ResolvedExpr::Map>();
  } else if (const auto* c = builtin_named(expr, "cast.to")) {
    if (c->args.size() != 2) return std::nullopt;
    map = c->args[0].get_if<ResolvedExpr::Map>();
    const auto* target = c->args[1].get_if<ResolvedExpr::Literal>();
    const auto* type = target == nullptr ? nullptr : target->value.get_if<LiteralValue::TypeName>();
    // The length test comes first, so the loop below can read five characters safely. ASCII
    // letters are lowered there, which lets Point and POINT through as well.
    if (type == nullptr || type->value.size() != 5) return std::nullopt;
    for (std::size_t i = 0; i < 5; ++i) {
      char ch = type->value[i];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (ch != "point"[i]) return std::nullopt;
    }
  }
  if (map == nullptr) return std::nullopt;
  std::optional<double> lon;
  std::optional<double> lat;
  for (const auto& [key, value] : map->entries) {
    auto number = literal_number(value);
    // One entry that is not a literal number makes the whole point unreadable, even a key that is
    // not a coordinate, such as a text naming a coordinate system.
    if (!number) return std::nullopt;
    if (key == "x" || key == "longitude") lon = number;
    if (key == "y" || key == "latitude") lat = number;
  }
  if (!lon || !lat) return std::nullopt;
  return std::pair{*lon, *lat};
}

// True for corners such as (-180, -90) and (180, 90) or beyond. A corner that cannot be read at
// planning time gives false, and the index candidate is then kept.
bool is_world_bbox(const ResolvedExpr& lower_left, const ResolvedExpr& upper_right) {
  auto ll = point_lon_lat(lower_left);
  auto ur = point_lon_lat(upper_right);
  if (!ll || !ur) return false;
  return ll->first <= -180 && ll->second <= -90 && ur->first >= 180 && ur->second >= 90;
}

// Builds the candidates in a fixed order: equality, IN, range, text, point. The order counts,
// since pick_best_candidate keeps the earlier of two equal estimates.
std::vector<LogicalOp> collect_node_candidates(const LogicalOp::NodeScan& scan,
                                               const ResolvedExpr& predicate,
                                               const StatsView& stats) {
  std::vector<LogicalOp> out;
  const VarId v = scan.var;
  const auto label = first_label(scan.labels);
  auto conjuncts = and_conjuncts(predicate);
  // Holds the keys that already have a candidate, shared by the equality and IN loops. Equalities
  // go first, so n.a IN [1, 2] AND n.a = 1 yields only the equality.
  std::set<std::string> used_keys;

  for (const ResolvedExpr* c : conjuncts) {
    const auto* bin = c->get_if<ResolvedExpr::Binary>();
    if (bin == nullptr || bin->op != BinaryOp::Eq) continue;
    std::optional<std::string> key;
    const ResolvedExpr* value = nullptr;
    if (auto k = property_key_of(*bin->lhs, v); k && free_of(*bin->rhs, v)) {
      key = k;
      value = bin->rhs.get();
    } else if (auto k2 = property_key_of(*bin->rhs, v); k2 && free_of(*bin->lhs, v)) {
      key = k2;
      value = bin->lhs.get();
    }
    // The first equality on a key wins: n.a = 1 AND n.a = 2 offers only the value 1.
    if (!key || !used_keys.insert(*key).second) continue;
    // No index is asked for here, and no label either. Without a label the candidate has no
    // estimate, so it can be picked only when the current operator has none.
    out.push_back(LogicalOp::NodeByPropertyScan{scan.input, v, scan.labels, *key, *value, false});
  }
  if (label) {
    for (const ResolvedExpr* c : conjuncts) {
      const auto* bin = c->get_if<ResolvedExpr::Binary>();
      if (bin == nullptr || bin->op != BinaryOp::In) continue;
      auto key = property_key_of(*bin->lhs, v);
      // The insert stands last, so an IN test turned down for another reason does not use up its
      // key.
      if (!key || !free_of(*bin->rhs, v) || !used_keys.insert(*key).second) continue;
      out.push_back(LogicalOp::NodeByPropertyScan{scan.input, v, scan.labels, *key, *bin->rhs, true});
    }
  }
  // The index lookups below all need a label.
  if (!label) return out;

  if (auto range = collect_range_bounds(predicate, v);
      range && !range_is_open(*range) && stats.has_node_range_index(*label, range->key)) {
    out.push_back(LogicalOp::NodeByPropertyRangeScan{scan.input, v, scan.labels, range->key,
                                                     range->lo, range->lo_inclusive, range->hi,
                                                     range->hi_inclusive, std::nullopt});
  }
  // Every text starts with, ends with and contains the empty text, so an index would narrow
  // nothing.
  if (auto text = text_predicate_for_var(predicate, v); text && !is_empty_string_literal(text->query)) {
    if (text->kind == TextPredicate::StartsWith && stats.has_node_range_index(*label, text->key)) {
      std::optional<ResolvedExpr> hi;
      // STARTS WITH becomes the range from the query, included, up to its prefix end, excluded. A
      // query made up only of U+10FFFF has no such end, and the range stays open above.
      if (!has_no_prefix_end(text->query)) hi = prefix_end_of(text->query);
      out.push_back(LogicalOp::NodeByPropertyRangeScan{scan.input, v, scan.labels, text->key,
                                                       text->query, true, std::move(hi), false,
                                                       std::nullopt});
    }
    // A prefix test can yield both a range scan and a text scan. With both bounds present each is
    // estimated at a quarter of the label's rows, and the range scan, added first, wins the tie.
    if (stats.has_node_text_index(*label, text->key)) {
      out.push_back(
          LogicalOp::NodeByTextScan{scan.input, v, scan.labels, text->key, text->kind, text->query});
    }
  }
  if (auto point = point_predicate_for_var(predicate, v)) {
    const auto* box = std::get_if<PointPredicate::WithinBBox>(&point->predicate.node);
    // Worked out before the predicate is moved into the candidate, as `box` points into it. A
    // distance test leaves `box` null and never counts as the whole world.
    const bool world = box != nullptr && is_world_bbox(box->lower_left, box->upper_right);
    if (!world && stats.has_node_point_index(*label, point->key)) {
      out.push_back(LogicalOp::NodeByPointScan{scan.input, v, scan.labels, point->key,
                                               std::move(point->predicate)});
    }
  }
  return out;
}

// Each candidate takes the expansion's ends, types and direction, with the predicate's test on
// `rel` supplying the index lookup. Unlike the node collector, this one offers no equality or IN
// candidates.
std::vector<LogicalOp> collect_rel_index_candidates(const LogicalOp::Expand& expand,
                                                    const ResolvedExpr& predicate, VarId rel,
                                                    const StatsView& stats) {
  std::vector<LogicalOp> out;
  if (expand.types.empty()) return out;
  if (auto text = text_predicate_for_var(predicate, rel);
      text && !is_empty_string_literal(text->query) &&
      all_types(expand.types, text->key, &StatsView::has_rel_text_index, stats)) {
    out.push_back(LogicalOp::RelByTextScan{std::nullopt, expand.src, rel, expand.dst, expand.types,
                                           expand.direction, text->key, text->kind, text->query});
  }
  if (auto range = collect_range_bounds(predicate, rel);
      range && !range_is_open(*range) &&
      all_types(expand.types, range->key, &StatsView::has_rel_range_index, stats)) {
    out.push_back(LogicalOp::RelByPropertyRangeScan{std::nullopt, expand.src, rel, expand.dst,
                                                    expand.types, expand.direction, range->key,
                                                    range->lo, range->lo_inclusive, range->hi,
                                                    range->hi_inclusive});
  }
  if (auto point = point_predicate_for_var(predicate, rel)) {
    const auto* box = std::get_if<PointPredicate::WithinBBox>(&point->predicate.node);
    const bool world = box != nullptr && is_world_bbox(box->lower_left, box->upper_right);
    if (!world && all_types(expand.types, point->key, &StatsView::has_rel_point_index, stats)) {
      out.push_back(LogicalOp::RelByPointScan{std::nullopt, expand.src, rel, expand.dst,
                                              expand.types, expand.direction, point->key,
                                              std::move(point->predicate)});
    }
  }
  return out;
}

// Estimates rows from counts and fixed divisors, without looking at the compared values. An
// operator kind not handled here, or a missing count, gives no estimate.
Estimate score_logical_op(const LogicalOp& op, const StatsView& stats) {
  return std::visit(
      [&stats](const auto& r) -> Estimate {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, LogicalOp::NodeScan>) {
          if (r.labels.empty()) return stats.node_count();
          return label_based(r.labels, stats, 1);
        } else if constexpr (std::is_same_v<T, LogicalOp::NodeByPropertyScan>) {
          auto label = first_label(r.labels);
          if (!label) return std::nullopt;
          auto estimate = stats.estimate_node_property_equality(*label, r.key);
          if (!estimate || !r.in_list) return estimate;
          std::uint64_t m = 1;
          if (const auto* l = r.value.template get_if<ResolvedExpr::List>()) {
            // A list literal multiplies the estimate by its length: 10 rows for one value and
            // three items give 30. An empty list, or a list not written out in the query, counts
            // as one value.
            m = std::max<std::uint64_t>(l->size(), 1);
          }
          return saturating_mul(*estimate, m);
        } else if constexpr (std::is_same_v<T, LogicalOp::NodeByPropertyRangeScan>) {
          // Two bounds are taken to keep a quarter of the rows and one bound a third: of 1000, 250
          // or 334.
          return label_based(r.labels, stats, r.lo && r.hi ? 4 : 3);
        } else if constexpr (std::is_same_v<T, LogicalOp::NodeByTextScan>) {
          return label_based(r.labels, stats, text_divisor(r.predicate));
        } else if constexpr (std::is_same_v<T, LogicalOp::NodeByPointScan>) {
          return label_based(r.labels, stats, 5);
        } else if constexpr (std::is_same_v<T, LogicalOp::RelByPropertyRangeScan>) {
          return type_based(r.types, r.direction, stats, r.lo && r.hi ? 4 : 3);
        } else if constexpr (std::is_same_v<T, LogicalOp::RelByTextScan>) {
          return type_based(r.types, r.direction, stats, text_divisor(r.predicate));
        } else if constexpr (std::is_same_v<T, LogicalOp::RelByPointScan>) {
          return type_based(r.types, r.direction, stats, 5);
        } else if constexpr (std::is_same_v<T, LogicalOp::Expand>) {
          return type_based(r.types, r.direction, stats, 1);
        } else {
          return std::nullopt;
        }
      },
      op.node);
}

// With a current estimate of 100 and candidates at 120, 40 and 40, the first is skipped, the
// second is taken and the third loses the tie. No result means that no candidate qualified.
std::optional<LogicalOp> pick_best_candidate(const LogicalOp& current,
                                             std::vector<LogicalOp> candidates,
                                             const StatsView& stats) {
  if (candidates.empty()) return std::nullopt;
  const Estimate current_estimate = score_logical_op(current, stats);
  std::optional<std::size_t> best;
  bool best_scored = false;
  std::uint64_t best_value = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Estimate e = score_logical_op(candidates[i], stats);
    if (e) {
      // Only a strictly worse estimate rules a candidate out, so one that equals the current
      // operator still replaces it.
      if (current_estimate && *e > *current_estimate) continue;
      // An unscored choice does not block a scored one: `best_scored` is still false then, and the
      // scored candidate takes its place.
      if (best && best_scored && *e >= best_value) continue;
      best = i;
      best_scored = true;
      best_value = *e;
    } else if (!current_estimate && !best) {
      // Without an estimate on either side the first candidate is taken, on the strength of its
      // order alone.
      best = i;
    }
  }
  if (!best) return std::nullopt;
  // `candidates` was passed by value, so the chosen operator can be moved out of it.
  return std::move(candidates[*best]);
}

}  // namespace zelk::compiler
