#include "executor/read/key_probe_run.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

#include "executor/eval/deadline.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/aggregate/aggregation.hpp"  // counts_rows_of
#include "executor/read/executor.hpp"
#include "executor/read/fast_expr.hpp"
#include "executor/read/hydration.hpp"
#include "executor/read/match/expand.hpp"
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

// Makes a result row as the read executor's top hands it over.
void hydrate_in_place(const store::InMemoryGraph& graph, Row& row) {
  if (!row_is_plainly_hydrated(row)) row = hydrate_row(graph, std::move(row));
}

std::optional<std::vector<Row>> run_count(const CompiledQuery& query, const KeyProbeShape& shape,
                                          const store::InMemoryGraph& graph,
                                          const ParamMap& params, const ZelkValue& value,
                                          std::size_t max_ids) {
  const PhysicalPlan& plan = query.plan;
  const auto& expand = *plan.ops[shape.expand].get_if<ExpandExec>();
  const auto& scan = *plan.ops[shape.scan].get_if<NodeByPropertyScanExec>();
  KeptIds kept;
  if (!probe_label_property_index(graph, scan.labels, scan.key, value, kept.ids(), &shape.probe_cache) ||
      kept.ids().size() > max_ids) {
    return std::nullopt;
  }
  // The probe's ids are live nodes of the label holding the value. Every
  // relationship of one direction whose type the filter accepts is a row
  // of the expansion, and every Filter above keeps it.
  const store::AdjacencySide side = expand.direction == Direction::Right
                                        ? store::AdjacencySide::Outgoing
                                        : store::AdjacencySide::Incoming;
  for (const std::uint64_t id : kept.ids()) graph.prefetch_adjacency(id, side);
  // Checked while the lists come in: the Filters over the target only test
  // labels every live node carries.
  if (!shape.target_filters.empty()) {
    const EvalContext eval{graph, params};
    for (const OpIndex at : shape.target_filters) {
      const auto& filter = *plan.ops[at].get_if<FilterExec>();
      if (!FastPredicate::label_tests_pass_every_live_node(filter.predicate, expand.dst, eval,
                                                           /*graph_fixed=*/true)) {
        return std::nullopt;
      }
    }
  }
  const store::TypeFilter filter = graph.type_filter(expand.types);
  std::uint64_t rows = 0;
  if (filter.kind() != store::TypeFilter::Kind::Nothing) {
    for (const std::uint64_t id : kept.ids()) {
      if (const store::AdjList* list = graph.adjacency(id, side)) {
        rows += store::count_matching_entries(*list, filter);
      }
    }
  }
  // One row of named Ints (count_only_row's), already as the executor's top
  // hands it over.
  std::vector<Row> out;
  Row& row = out.emplace_back();
  for (const ResolvedProjection& item : plan.ops[plan.root].get_if<HashAggregationExec>()->aggregates) {
    row.set_named(item.output, item.name, SlotValue::make(ZelkValue(static_cast<std::int64_t>(rows))));
  }
  return out;
}

std::optional<std::vector<Row>> run_project(const CompiledQuery& query, const KeyProbeShape& shape,
                                            const store::InMemoryGraph& graph,
                                            const ZelkValue& value, std::size_t max_ids) {
  const PhysicalPlan& plan = query.plan;
  const auto& proj = *plan.ops[plan.root].get_if<ProjectionExec>();
  const std::size_t n = proj.items.size();
  const auto& scan = *plan.ops[shape.scan].get_if<NodeByPropertyScanExec>();
  KeptIds kept;
  if (!probe_label_property_index(graph, scan.labels, scan.key, value, kept.ids(), &shape.probe_cache) ||
      kept.ids().size() > max_ids) {
    return std::nullopt;
  }
  std::vector<Row> out;
  if (kept.ids().empty()) return out;
  // Each record's lines are asked for as soon as its slot is read (the
  // slot, then the record: two dependent loads), so they come in while
  // the keys are resolved below instead of after.
  for (const std::uint64_t id : kept.ids()) {
    if (const store::Blob* blob = graph.node_blob(id)) {
      const std::span<const std::uint8_t> bytes = blob->bytes();
      if (!bytes.empty()) __builtin_prefetch(bytes.data() + bytes.size() - 1);
    }
  }
  // The items' keys, resolved against this graph's dictionary on each call
  // (a key first stored after the plan was made is found).
  std::array<std::uint32_t, kMaxProjected> keys{};
  const store::NameDict& names = graph.property_key_names();
  for (std::size_t i = 0; i < n; ++i) {
    const auto& property = *proj.items[i].expr.get_if<ResolvedExpr::Property>();
    keys[i] = names.id_of(property.property).value_or(kUnknownKey);
  }
  out.reserve(kept.ids().size());
  std::array<store::ValueRef, kMaxProjected> fields;
  for (const std::uint64_t id : kept.ids()) {
    const store::Blob* blob = graph.node_blob(id);
    if (blob == nullptr) return std::nullopt;  // not a probe's answer: let the general road decide
    store::read_node_fields(blob->bytes(), std::span<const std::uint32_t>(keys.data(), n),
                            fields.data());
    Row& row = out.emplace_back();
    for (std::size_t i = 0; i < n; ++i) {
      const ResolvedProjection& item = proj.items[i];
      row.set_named(item.output, item.name, SlotValue::make(from_value_ref(fields[i])));
    }
    hydrate_in_place(graph, row);
  }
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

std::optional<std::vector<Row>> run_key_probe_shape(const CompiledQuery& query,
                                                    const store::InMemoryGraph& graph,
                                                    const ParamMap& params, std::size_t max_ids) {
  if (!query.key_probe || !query.key_probe->prepared || active_deadline() || eval_tripped()) {
    return std::nullopt;
  }
  const KeyProbeShape& shape = *query.key_probe;
  const PhysicalPlan& plan = query.plan;
  const auto& scan = *plan.ops[shape.scan].get_if<NodeByPropertyScanExec>();
  // The kinds whose probe is exact, for which every Filter over the scan
  // keeps every node the probe gives (filter_repeats_scan_parameter).
  const ZelkValue* value = params.find(scan.value.get_if<ResolvedExpr::Parameter>()->name);
  if (value == nullptr || !(value->is_int() || value->is_string() || value->is_bool())) {
    return std::nullopt;
  }
  // As the read executor starts a run.
  clear_eval_error();
  if (shape.kind == KeyProbeShape::Kind::Count) return run_count(query, shape, graph, params, *value, max_ids);
  return run_project(query, shape, graph, *value, max_ids);
}

}  // namespace zelk::executor
