#include "executor/read/key_probe_run.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/aggregate/aggregation.hpp"  // counts_rows_of
#include "executor/read/executor.hpp"
#include "executor/read/fast_expr.hpp"
#include "executor/read/hydration.hpp"
#include "executor/read/match/expand.hpp"
#include "executor/read/row_ops.hpp"  // RowNames
#include "executor/read/scan/property_scan.hpp"
#include "executor/value/conversion.hpp"
#include "store/graph/graph.hpp"
#include "store/stored_fields.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

// Above every dictionary id: matches no stored key, so it reads as Null.
constexpr std::uint32_t kUnknownKey = 0xFFFFFFFFu;
// Properties read in one pass over a record without a heap buffer.
constexpr std::size_t kMaxProjected = 16;

// A value the read executor's top hands over as it is: neither an entity
// nor a container, which hydration may change (row_is_plainly_hydrated).
bool value_is_plainly_hydrated(const ZelkValue& v) noexcept {
  switch (v.kind()) {
    case ZelkValue::Kind::Node:
    case ZelkValue::Kind::Relationship:
    case ZelkValue::Kind::List:
    case ZelkValue::Kind::Map: return false;
    default: return true;
  }
}

// Makes a result row as the read executor's top hands it over. The rows of
// a probe hold stored property values, which nest far less deeply than a
// result may, so hydration never refuses one.
void hydrate_in_place(const store::InMemoryGraph& graph, Row& row) {
  if (!row_is_plainly_hydrated(row)) (void)hydrate_row(graph, row);
}

// The ids a shape's probe finds. An integer key held by a few nodes (the
// usual probe of a key) is read into inline storage; any other probe into
// a kept vector (KeptIds), as probe_label_property_index gives it.
class ProbedIds {
 public:
  // False when the call must take the general road: the probe cannot
  // answer (no active index) or finds more than `max_ids` nodes.
  bool probe(const store::InMemoryGraph& graph, const KeyProbeShape& shape,
             const NodeByPropertyScanExec& scan, const ZelkValue& value, std::size_t max_ids) {
    if (value.is_int() && scan.labels.size() == 1 && scan.labels.front().size() == 1) {
      const std::optional<std::size_t> found = graph.probe_node_ids_by_int(
          scan.labels.front().front(), scan.key, value.as_int(), inline_, shape.probe_cache);
      if (!found || *found > max_ids) return false;
      if (*found <= inline_.size()) {
        ids_ = std::span<const std::uint64_t>(inline_.data(), *found);
        return true;
      }
    }
    std::vector<std::uint64_t>& ids = kept_.emplace().ids();
    if (!probe_label_property_index(graph, scan.labels, scan.key, value, ids, &shape.probe_cache) ||
        ids.size() > max_ids) {
      return false;
    }
    ids_ = ids;
    return true;
  }

  std::span<const std::uint64_t> ids() const noexcept { return ids_; }

 private:
  std::array<std::uint64_t, 8> inline_;
  std::optional<KeptIds> kept_;
  std::span<const std::uint64_t> ids_;
};

// The node a probe of `value` likely finds, from how the last probes found
// theirs (KeyProbeVersionFacts::id_distance); nothing when no node is
// likely. Only a hint of what to fetch ahead of the probe.
std::optional<std::uint64_t> likely_probed_id(const ZelkValue& value,
                                              const KeyProbeVersionFacts* facts) noexcept {
  if (facts == nullptr || !facts->id_distance_held || !value.is_int()) return std::nullopt;
  return static_cast<std::uint64_t>(value.as_int()) + facts->id_distance;
}

// Notes how this call's probe of `value` found its node. A probe finding no
// node says nothing of the others; one finding several ends the hint.
void note_probed_distance(const ZelkValue& value, std::span<const std::uint64_t> ids,
                          KeyProbeVersionFacts* facts) noexcept {
  if (facts == nullptr || ids.empty()) return;
  if (!value.is_int() || ids.size() != 1) {
    facts->id_distance_held = false;
    facts->id_distance_seen = false;
    return;
  }
  const std::uint64_t distance = ids.front() - static_cast<std::uint64_t>(value.as_int());
  facts->id_distance_held = facts->id_distance_seen && distance == facts->id_distance;
  facts->id_distance_seen = true;
  facts->id_distance = distance;
}

// The number of rows of a Count shape's expansion: the one value every
// aggregate of its one row holds. With `facts`, what holds for the whole
// graph version is taken from them once found and noted there.
std::optional<std::uint64_t> count_expansion(const CompiledQuery& query, const KeyProbeShape& shape,
                                             const store::InMemoryGraph& graph,
                                             const ParamMap& params, const ZelkValue& value,
                                             std::size_t max_ids, KeyProbeVersionFacts* facts) {
  const PhysicalPlan& plan = query.plan;
  const auto& expand = *plan.ops[shape.expand].get_if<ExpandExec>();
  const auto& scan = *plan.ops[shape.scan].get_if<NodeByPropertyScanExec>();
  const store::AdjacencySide side = expand.direction == Direction::Right
                                        ? store::AdjacencySide::Outgoing
                                        : store::AdjacencySide::Incoming;
  // The list of the node the probe likely finds is asked for first: its
  // load then overlaps the probe's (the list's word alone, whose address
  // needs no load; a count is often in it).
  if (const std::optional<std::uint64_t> likely = likely_probed_id(value, facts)) {
    if (const store::AdjList* list = graph.adjacency(*likely, side)) __builtin_prefetch(list);
  }
  ProbedIds probed;
  if (!probed.probe(graph, shape, scan, value, max_ids)) return std::nullopt;
  note_probed_distance(value, probed.ids(), facts);
  // The probe's ids are live nodes of the label holding the value. Every
  // relationship of one direction whose type the filter accepts is a row
  // of the expansion, and every Filter above keeps it.
  // Several lists are asked for ahead, so that their loads overlap; one is
  // read at once below (and its count may be in its word, with no buffer
  // to load).
  if (probed.ids().size() > 1) {
    for (const std::uint64_t id : probed.ids()) graph.prefetch_adjacency(id, side);
  }
  // Checked while the lists come in: the Filters over the target only test
  // labels every live node carries. They test literal labels against the
  // graph's counts alone, so a pass holds for the whole version.
  if (!shape.target_filters.empty() && (facts == nullptr || !facts->target_filters_pass)) {
    const EvalContext eval{graph, params};
    for (const OpIndex at : shape.target_filters) {
      const auto& filter = *plan.ops[at].get_if<FilterExec>();
      if (!FastPredicate::label_tests_pass_every_live_node(filter.predicate, expand.dst, eval,
                                                           /*graph_fixed=*/true)) {
        return std::nullopt;
      }
    }
    if (facts != nullptr) facts->target_filters_pass = true;
  }
  std::optional<store::TypeFilter> resolved;
  if (facts == nullptr || !facts->types) resolved = graph.type_filter(expand.types);
  const store::TypeFilter& filter = resolved ? *resolved : *facts->types;
  std::uint64_t rows = 0;
  if (filter.kind() != store::TypeFilter::Kind::Nothing) {
    for (const std::uint64_t id : probed.ids()) {
      if (const store::AdjList* list = graph.adjacency(id, side)) {
        rows += store::count_matching_entries(*list, filter);
      }
    }
  }
  if (facts != nullptr && resolved) facts->types = std::move(resolved);
  return rows;
}

std::optional<std::vector<Row>> run_count(const CompiledQuery& query, const KeyProbeShape& shape,
                                          const store::InMemoryGraph& graph,
                                          const ParamMap& params, const ZelkValue& value,
                                          std::size_t max_ids) {
  const std::optional<std::uint64_t> rows =
      count_expansion(query, shape, graph, params, value, max_ids, nullptr);
  if (!rows) return std::nullopt;
  // One row of named Ints (count_only_row's), already as the executor's top
  // hands it over.
  const PhysicalPlan& plan = query.plan;
  std::vector<Row> out;
  Row& row = out.emplace_back();
  for (const ResolvedProjection& item : plan.ops[plan.root].get_if<HashAggregationExec>()->aggregates) {
    row.set_named(item.output, item.name, SlotValue::make(ZelkValue(static_cast<std::int64_t>(*rows))));
  }
  return out;
}

// Reads the projected properties of every node the probe finds and calls
// `per_node(fields)` once per node with them (an array of one field per
// item, borrowing the node's record), in the order of `items` (indexes
// into the projection's items).
// With `facts`, the items' keys are resolved once per graph version. False
// when the call must take the general road.
template <class PerNode>
bool project_probed(const CompiledQuery& query, const KeyProbeShape& shape,
                    const store::InMemoryGraph& graph, const ZelkValue& value,
                    std::size_t max_ids, std::span<const std::size_t> items,
                    KeyProbeVersionFacts* facts, ProbedIds& probed, PerNode&& per_node) {
  const PhysicalPlan& plan = query.plan;
  const auto& proj = *plan.ops[plan.root].get_if<ProjectionExec>();
  const std::size_t n = items.size();
  const auto& scan = *plan.ops[shape.scan].get_if<NodeByPropertyScanExec>();
  // The slot of the node the probe likely finds is asked for first: its
  // load then overlaps the probe's.
  if (const std::optional<std::uint64_t> likely = likely_probed_id(value, facts)) {
    graph.prefetch_node_slot(*likely);
  }
  if (!probed.probe(graph, shape, scan, value, max_ids)) return false;
  note_probed_distance(value, probed.ids(), facts);
  const std::span<const std::uint64_t> ids = probed.ids();
  if (ids.empty()) return true;
  for (const std::uint64_t id : ids) graph.prefetch_node_slot(id);
  // The items' keys, resolved against this graph's dictionary (a key first
  // stored after the plan was made is found): on each call, or once per
  // version with `facts`.
  std::array<std::uint32_t, kMaxProjected> resolved{};
  const std::uint32_t* keys = resolved.data();
  if (facts != nullptr && facts->property_keys_known) {
    keys = facts->property_keys.data();
  } else {
    const store::NameDict& names = graph.property_key_names();
    for (std::size_t i = 0; i < n; ++i) {
      const auto& property = *proj.items[items[i]].expr.get_if<ResolvedExpr::Property>();
      resolved[i] = names.id_of(property.property).value_or(kUnknownKey);
    }
    if (facts != nullptr) {
      facts->property_keys = resolved;
      facts->property_keys_known = true;
    }
  }
  // Room for the fields, which read_node_fields makes in place (all of
  // them, found or Null): nothing is made here first.
  alignas(store::ValueRef) std::byte room[kMaxProjected * sizeof(store::ValueRef)];
  static_assert(std::is_trivially_destructible_v<store::ValueRef>);
  store::ValueRef* const fields = reinterpret_cast<store::ValueRef*>(room);
  for (const std::uint64_t id : ids) {
    const store::Blob* blob = graph.node_blob(id);
    if (blob == nullptr) return false;  // not a probe's answer: let the general road decide
    const std::span<const std::uint8_t> record = blob->bytes();
    // The record's last line is asked for at once: when the record crosses
    // into a second cache line, its load overlaps the first one's instead
    // of waiting for the fields before it to be read.
    if (!record.empty()) __builtin_prefetch(record.data() + record.size() - 1);
    store::read_node_fields(record, std::span<const std::uint32_t>(keys, n), fields);
    per_node(static_cast<const store::ValueRef*>(std::launder(fields)));
  }
  return true;
}

std::optional<std::vector<Row>> run_project(const CompiledQuery& query, const KeyProbeShape& shape,
                                            const store::InMemoryGraph& graph,
                                            const ZelkValue& value, std::size_t max_ids) {
  const PhysicalPlan& plan = query.plan;
  const auto& proj = *plan.ops[plan.root].get_if<ProjectionExec>();
  const std::size_t n = proj.items.size();
  std::array<std::size_t, kMaxProjected> items{};
  for (std::size_t i = 0; i < n; ++i) items[i] = i;
  ProbedIds probed;
  std::vector<Row> out;
  RowNames names(proj.items);
  const bool ran = project_probed(
      query, shape, graph, value, max_ids, std::span<const std::size_t>(items.data(), n), nullptr,
      probed, [&](const store::ValueRef* fields) {
        if (out.empty()) out.reserve(probed.ids().size());
        Row& row = out.emplace_back();
        names.next_row();
        for (std::size_t i = 0; i < n; ++i) {
          const ResolvedProjection& item = proj.items[i];
          row.set_named(item.output, names[i], SlotValue::make(from_value_ref(fields[i])));
        }
        hydrate_in_place(graph, row);
      });
  if (!ran) return std::nullopt;
  return out;
}

}  // namespace

void prepare_key_probe_shape(CompiledQuery& query) {
  if (!query.key_probe) return;
  KeyProbeShape& shape = *query.key_probe;
  const PhysicalPlan& plan = query.plan;
  const auto& scan = *plan.ops[shape.scan].get_if<NodeByPropertyScanExec>();
  bool ok = true;
  for (const OpIndex at : shape.scan_filters) {
    ok = ok && filter_repeats_scan_parameter(scan, *plan.ops[at].get_if<FilterExec>());
  }
  if (shape.kind == KeyProbeShape::Kind::Count) {
    const auto& agg = *plan.ops[plan.root].get_if<HashAggregationExec>();
    ok = ok && counts_rows_of(agg, plan.ops[shape.expand].get_if<ExpandExec>()->dst);
  } else {
    ok = ok && plan.ops[plan.root].get_if<ProjectionExec>()->items.size() <= kMaxProjected;
  }
  if (!ok) {
    query.key_probe.reset();
    return;
  }
  shape.prepared = true;
}

namespace {

// The probe's parameter value when the call may take the short road (as
// run_key_probe_shape describes), the thread's error state cleared as the
// read executor clears it when a run starts; null otherwise.
const ZelkValue* short_road_value(const CompiledQuery& query, const ParamMap& params) {
  if (!query.key_probe || !query.key_probe->prepared || active_deadline() || eval_tripped()) {
    return nullptr;
  }
  const PhysicalPlan& plan = query.plan;
  const auto& scan = *plan.ops[query.key_probe->scan].get_if<NodeByPropertyScanExec>();
  // The kinds whose probe is exact, for which every Filter over the scan
  // keeps every node the probe gives (filter_repeats_scan_parameter).
  const ZelkValue* value = params.find(scan.value.get_if<ResolvedExpr::Parameter>()->name);
  if (value == nullptr || !(value->is_int() || value->is_string() || value->is_bool())) {
    return nullptr;
  }
  // As the read executor starts a run.
  clear_eval_error();
  return value;
}

}  // namespace

std::optional<std::vector<Row>> run_key_probe_shape(const CompiledQuery& query,
                                                    const store::InMemoryGraph& graph,
                                                    const ParamMap& params, std::size_t max_ids) {
  const ZelkValue* value = short_road_value(query, params);
  if (value == nullptr) return std::nullopt;
  const KeyProbeShape& shape = *query.key_probe;
  if (shape.kind == KeyProbeShape::Kind::Count) return run_count(query, shape, graph, params, *value, max_ids);
  return run_project(query, shape, graph, *value, max_ids);
}

std::optional<std::int64_t> run_key_probe_count(const CompiledQuery& query,
                                                const store::InMemoryGraph& graph,
                                                const ParamMap& params, std::size_t max_ids,
                                                KeyProbeVersionFacts* facts) {
  if (!query.key_probe || query.key_probe->kind != KeyProbeShape::Kind::Count) return std::nullopt;
  const ZelkValue* value = short_road_value(query, params);
  if (value == nullptr) return std::nullopt;
  auto rows = count_expansion(query, *query.key_probe, graph, params, *value, max_ids, facts);
  if (!rows) return std::nullopt;
  return static_cast<std::int64_t>(*rows);
}

std::optional<std::size_t> run_key_probe_values(const CompiledQuery& query,
                                                const store::InMemoryGraph& graph,
                                                const ParamMap& params, std::size_t max_ids,
                                                KeyProbeVersionFacts* facts,
                                                std::vector<ZelkValue>& values) {
  if (!query.key_probe || query.key_probe->kind != KeyProbeShape::Kind::Project) return std::nullopt;
  const ZelkValue* value = short_road_value(query, params);
  if (value == nullptr) return std::nullopt;
  const PhysicalPlan& plan = query.plan;
  const auto& proj = *plan.ops[plan.root].get_if<ProjectionExec>();
  const std::size_t n = proj.items.size();
  // The items in the order of their result slots, as a row holds them;
  // only needed to resolve their keys. Keys found for this version were
  // resolved in that order after the check below passed, and the plan has
  // not changed since (facts start empty for each plan).
  std::array<std::size_t, kMaxProjected> items;
  if (facts == nullptr || !facts->property_keys_known) {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t at = i;
      for (; at > 0 && proj.items[items[at - 1]].output.value > proj.items[i].output.value; --at) {
        items[at] = items[at - 1];
      }
      items[at] = i;
    }
    // Two items of one slot would make a row of fewer values than items.
    for (std::size_t i = 1; i < n; ++i) {
      if (proj.items[items[i - 1]].output.value == proj.items[items[i]].output.value) {
        return std::nullopt;
      }
    }
  }
  // A plain value is hydrated as it is read (hydrate_in_place leaves it).
  ProbedIds probed;
  std::size_t rows = 0;
  bool plain = true;
  const bool ran = project_probed(
      query, *query.key_probe, graph, *value, max_ids, std::span<const std::size_t>(items.data(), n),
      facts, probed, [&](const store::ValueRef* fields) {
        if (rows == 0) values.reserve(probed.ids().size() * n);
        for (std::size_t i = 0; i < n; ++i) {
          ZelkValue& v = values.emplace_back(from_value_ref(fields[i]));
          plain = plain && value_is_plainly_hydrated(v);
        }
        ++rows;
      });
  if (!ran || !plain) return std::nullopt;
  return rows;
}

}  // namespace zelk::executor
