// CREATE: the operator and the creation of one pattern part for one row.
//
// A pattern part is settled left to right: each node pattern reuses the
// node its variable already binds or creates one; each relationship is
// created after the node it leads to, from the previous node to that node
// (the other way round for <-). A relationship variable that already binds a
// relationship between the same two nodes in the same direction reuses it.
// The path variable, when there is one, binds the nodes and relationships
// of the part in pattern order.
#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <set>
#include <utility>
#include <vector>

#include <oneapi/tbb/task_group.h>

#include "executor/eval/property.hpp"
#include "executor/read/scan/label_scan.hpp"
#include "executor/read/scan/property_scan.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/part_claims.hpp"
#include "executor/write/write_statement.hpp"
#include "executor/write/write_support.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "util/deferred_release.hpp"
#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::executor {

using namespace compiler;
using analyzer::ResolvedNode;
using analyzer::ResolvedPatternElement;
using analyzer::ResolvedPatternPart;
using analyzer::ResolvedRel;

namespace {

// What the store would refuse when making a relationship of `type` with
// `props` after `queued` others of a batch (its ends exist), as the error a
// single CREATE of it reports; none when the store would make it.
std::optional<ExecutorError> batch_relationship_refusal(store::InMemoryGraph& graph,
                                                        std::uint64_t start, std::uint64_t end,
                                                        const std::string& type,
                                                        const store::PropertyMap& props,
                                                        std::size_t queued) {
  if (auto refused = graph.relationship_refusal(type, props)) {
    if (refused->refuses_values()) return write_refusal(*refused);
    return ExecutorError::relationship_create_failed(start, end, type);
  }
  if (!graph.ready_relationship_slot(queued)) {
    return ExecutorError::relationship_create_failed(start, end, type);
  }
  return std::nullopt;
}

// Whether every node of the pattern is one of `bound`, so that the pattern
// creates relationships only.
bool creates_relationships_only(const analyzer::ResolvedPattern& pattern,
                                const std::set<VarId>& bound) {
  auto is_bound = [&](const std::optional<VarId>& var) { return var && bound.contains(*var); };
  for (const ResolvedPatternPart& part : pattern.parts) {
    if (const auto* single = part.element.get_if<ResolvedPatternElement::Node>()) {
      if (!is_bound(single->var)) return false;
    } else if (const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>()) {
      if (!is_bound(chain->head.var)) return false;
      for (const auto& link : chain->chain) {
        if (!is_bound(link.node.var)) return false;
      }
    }
  }
  return true;
}

// Whether the expression's value comes from the row and the parameters
// alone: a variable, a constant, a parameter, or a property of one of them.
// A property of an entity reads the store, but only an entity that existed
// before the statement can be reached this way, and creating nodes changes
// none of those. Narrower than reads_values_only: an operator could fail on
// a row, and a settled batch that can fail takes the copying road.
bool reads_row_alone(const ResolvedExpr& expr) {
  if (const auto* property = expr.get_if<ResolvedExpr::Property>()) {
    return reads_row_alone(*property->expr);
  }
  return expr.is<ResolvedExpr::Variable>() || expr.is<ResolvedExpr::Literal>() ||
         expr.is<ResolvedExpr::Parameter>();
}

RowsResult create_settled_nodes(MutableExecutor& ex, const ResolvedPatternElement::Node& node,
                                std::vector<store::PropertyMap>& maps, std::vector<Row> rows);

// The maps of the UNWIND's list, when the settled rows can be read from
// them in place instead of from rows the UNWIND makes: the list is a
// parameter whose every element is a map, the property map reads only keys
// of the UNWIND variable, the rows are not kept, and neither a profile nor a
// deadline watches the UNWIND. Each map then gives what its row would:
// reading a key of a map can neither fail nor tick the statement clock.
// Null otherwise.
const ZelkValue::List* unwound_maps(const MutableExecutor& ex, const PhysicalPlan& plan,
                                    const CreateExec& op, const ResolvedExpr::Map* literal, bool keep) {
  if (keep || current_collector() != nullptr || ex.deadline() || active_deadline() || eval_tripped()) {
    return nullptr;
  }
  const auto& unwind = *plan.ops[op.input].get_if<UnwindExec>();
  const auto* param = unwind.expr.get_if<ResolvedExpr::Parameter>();
  if (param == nullptr) return nullptr;
  if (literal != nullptr) {
    for (const auto& [key, value] : literal->entries) {
      const auto* property = value.get_if<ResolvedExpr::Property>();
      const auto* var = property != nullptr ? property->expr->get_if<ResolvedExpr::Variable>() : nullptr;
      if (var == nullptr || var->id != unwind.alias) return nullptr;
    }
  }
  const ZelkValue* list = ex.params().find(param->name);
  if (list == nullptr || !list->is_list()) return nullptr;
  for (const ZelkValue& item : list->as_list()) {
    if (!item.is_map()) return nullptr;
  }
  return &list->as_list();
}

// Reads a node's property map straight from one map of the UNWIND's list
// when every value it reads is null or a Bool, Int, Float or String: those
// convert to their stored form without a check that could fail and without
// an intermediate copy, so the map is what evaluating the entries and
// converting them gives. The entries are taken in key order (ties in
// written order, so a repeated key keeps its last non-null value), so each
// appends to the map. Each key remembers where the last map held it: the
// maps of one list mostly share a layout.
class PlainMapReader {
 public:
  PlainMapReader(const ResolvedExpr::Map& literal, std::span<const store::Name> keys) : keys_(keys) {
    for (const auto& entry : literal.entries) {
      fields_.push_back(entry.second.get_if<ResolvedExpr::Property>()->property);
    }
    order_.resize(keys.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    std::ranges::stable_sort(order_, [&](std::size_t a, std::size_t b) { return keys[a].view() < keys[b].view(); });
    hints_.assign(keys.size(), 0);
  }

  // The property map of `map` in `out` (emptied first, its buffer kept);
  // false, with `out` in no particular state, when a value is of another
  // kind or a key is absent (the general road then reads the map).
  bool read(const ValueMap& map, store::PropertyMap& out) {
    out.clear();
    out.reserve(order_.size());
    const ValueMap::Entries& entries = map.entries();
    for (std::size_t i : order_) {
      const ZelkValue* v = nullptr;
      const std::string_view field = fields_[i];
      if (std::size_t h = hints_[i]; h < entries.size() && entries[h].first == field) {
        v = &entries[h].second;
      } else if (entries.size() <= 16) {
        for (std::size_t j = 0; j < entries.size(); ++j) {
          if (entries[j].first == field) {
            v = &entries[j].second;
            hints_[i] = j;
            break;
          }
        }
      } else {
        v = map.find(field);
      }
      if (v == nullptr) return false;
      switch (v->kind()) {
        case ZelkValue::Kind::Null: break;
        case ZelkValue::Kind::Bool: out.insert(keys_[i], store::PropertyValue(v->as_bool())); break;
        case ZelkValue::Kind::Int: out.insert(keys_[i], store::PropertyValue(v->as_int())); break;
        case ZelkValue::Kind::Float: out.insert(keys_[i], store::PropertyValue(v->as_float())); break;
        case ZelkValue::Kind::String: out.insert(keys_[i], store::PropertyValue(std::string(v->as_string()))); break;
        default: return false;
      }
    }
    return true;
  }

 private:
  std::span<const store::Name> keys_;
  std::vector<std::string_view> fields_;
  std::vector<std::size_t> order_;
  std::vector<std::size_t> hints_;
};

// Makes store slots ready a run of entities ahead (never past `total`),
// one call per run instead of one per entity. Should a run fail, each
// entity asks for its own slot from then on, so the one that fails is the
// one that failed one by one. `ready_slot(ahead)` readies the slot `ahead`
// past the next id, as ready_node_slot and ready_relationship_slot do.
class SlotRuns {
 public:
  explicit SlotRuns(std::uint64_t total) : total_(total) {}

  // Whether the slot of the entity at position `at` (< total, in creation
  // order) is ready.
  template <class Ready>
  bool ready(std::uint64_t at, Ready&& ready_slot) {
    if (at < ready_) return true;
    const std::uint64_t run_end = std::min(total_, at + kRun);
    if (!failed_ && ready_slot(run_end - 1)) {
      ready_ = run_end;
      return true;
    }
    failed_ = true;
    if (!ready_slot(at)) return false;
    ready_ = at + 1;
    return true;
  }

 private:
  static constexpr std::uint64_t kRun = 4096;
  std::uint64_t total_;
  std::uint64_t ready_ = 0;
  bool failed_ = false;
};

// Reads the property map of every map of `items` that PlainMapReader can
// read into maps[i], setting read[i]; the others are left empty and unset.
// Large lists are read in chunks on worker threads, each chunk with a
// reader of its own (a reader keeps position hints). Reading a map has no
// effect beyond its own slot, so the order in which chunks run does not
// matter; a chunk that runs out of memory leaves its rows unread, and the
// caller's road then meets the same failure in row order. `beside` runs
// on a task of its own meanwhile (for a long list; otherwise first).
template <class Beside>
void read_plain_maps(const ResolvedExpr::Map& literal, std::span<const store::Name> keys,
                     const ZelkValue::List& items, std::vector<store::PropertyMap>& maps,
                     std::vector<std::uint8_t>& read, const Beside& beside) {
  constexpr std::size_t kChunk = 2048;
  const std::size_t n = items.size();
  auto read_chunk = [&](std::size_t chunk) {
    const std::size_t begin = chunk * kChunk;
    const std::size_t end = std::min(n, begin + kChunk);
    try {
      PlainMapReader reader(literal, keys);
      for (std::size_t i = begin; i < end; ++i) {
        if (reader.read(items[i].as_map(), maps[i])) {
          read[i] = 1;
        } else {
          maps[i] = store::PropertyMap();
        }
      }
    } catch (...) {
      for (std::size_t i = begin; i < end; ++i) {
        read[i] = 0;
        maps[i] = store::PropertyMap();
      }
    }
  };
  const std::size_t chunks = (n + kChunk - 1) / kChunk;
  if (chunks <= 1 || util::fork_guard::forked_child()) {
    beside();
    for (std::size_t c = 0; c < chunks; ++c) read_chunk(c);
    return;
  }
  // The statement holds the graph's write lock meanwhile: the waiting
  // thread takes only these chunks' work.
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::task_group side;
    side.run(hand_off.task([&] { beside(); }));
    try {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, chunks, 1),
                        hand_off.task([&](const tbb::blocked_range<std::size_t>& r) {
                          for (std::size_t c = r.begin(); c != r.end(); ++c) read_chunk(c);
                        }));
    } catch (...) {
      side.wait();
      throw;
    }
    side.wait();
  });
}

// CREATE of one node per UNWIND row, the rows settled first: every row's
// property map is evaluated and every node's id and slot made ready, in row
// order with each row's first error, before the first node is made; then
// the store makes all the nodes in one batch. The nodes and their order are
// those of creating row by row, because nothing evaluated for a row can see
// the nodes of the rows before it.
RowsResult create_settled_rows(MutableExecutor& ex, const PhysicalPlan& plan, const CreateExec& op,
                               bool keep) {
  const auto& node = *op.pattern.parts.front().element.get_if<ResolvedPatternElement::Node>();
  store::InMemoryGraph& graph = ex.graph();
  const EvalContext ctx{graph, ex.params()};
  const auto* literal = node.properties ? node.properties->get_if<ResolvedExpr::Map>() : nullptr;
  std::vector<store::Name> keys;
  if (literal != nullptr) {
    for (const auto& entry : literal->entries) keys.push_back(store::intern(entry.first));
  }
  std::vector<ZelkValue> values;
  std::vector<store::PropertyMap> maps;
  if (const ZelkValue::List* items = unwound_maps(ex, plan, op, literal, keep)) {
    // The maps that read plainly are read first, all of them (on the pool
    // for a long list); then the rows are settled in order: a map that did
    // not read plainly is evaluated by the general road, which reports the
    // row's error, and slots are made ready. Plain reads cannot fail, so
    // the first error is the first failing row's, as row by row.
    const std::size_t n = items->size();
    maps.resize(n);
    std::vector<std::uint8_t> read(n, 0);
    if (literal != nullptr && n > 1) {
      // Every map's buffer is taken here, from the arena, in row order: a
      // cursor moves and no page is touched yet. The readers then fill
      // them in place on the pool, where each would otherwise call malloc
      // (growing each worker's heap a step at a time on a fresh process),
      // and the statement's end frees them with one count each. A map the
      // general road reads instead gets a buffer of its own.
      const util::ArenaScope arena;
      for (store::PropertyMap& map : maps) map.reserve(keys.size());
    }
    // Every row's slot is made ready beside the reads, in one step: growing
    // the slot table faults in fresh pages, and it touches nothing the
    // reads touch (the rows and their maps). Should the step fail, the
    // runs below ask again and the row that fails reports it, as before.
    auto ready_every_slot = [&] {
      if (n > 0) (void)graph.ready_node_slot(n - 1);
    };
    if (literal != nullptr) read_plain_maps(*literal, keys, *items, maps, read, ready_every_slot);
    SlotRuns slots(n);
    for (std::size_t row = 0; row < n; ++row) {
      if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
      if (literal != nullptr && read[row] == 0) {
        const ZelkValue& item = (*items)[row];
        values.clear();
        for (const auto& [key, value] : literal->entries) {
          values.push_back(eval_property(item, value.get_if<ResolvedExpr::Property>()->property, graph));
        }
        auto stored = stored_property_map(*literal, keys, values);
        if (!stored) return std::unexpected(std::move(stored.error()));
        maps[row] = std::move(*stored);
      }
      if (!slots.ready(row, [&](std::uint64_t ahead) { return graph.ready_node_slot(ahead); })) {
        return std::unexpected(ExecutorError(ExecutorError::Kind::NodeCreateFailed));
      }
    }
    return create_settled_nodes(ex, node, maps, std::vector<Row>{});
  }
  auto rows = process_input_rows(ex, plan, op.input, input_road(plan, op.input), keep, [&](Row& row) -> WriteResult {
    store::PropertyMap props;
    if (literal != nullptr) {
      auto evaluated = eval_property_literal(*literal, keys, row, ctx, values, &ex.shared_values());
      if (!evaluated) return std::unexpected(std::move(evaluated.error()));
      props = std::move(*evaluated);
    }
    if (!graph.ready_node_slot(maps.size())) {
      return std::unexpected(ExecutorError(ExecutorError::Kind::NodeCreateFailed));
    }
    maps.push_back(std::move(props));
    return {};
  });
  if (!rows) return rows;
  return create_settled_nodes(ex, node, maps, std::move(*rows));
}

// Makes the settled nodes, one per property map, and binds the node
// variable in the rows kept.
RowsResult create_settled_nodes(MutableExecutor& ex, const ResolvedPatternElement::Node& node,
                                std::vector<store::PropertyMap>& maps, std::vector<Row> rows) {
  store::InMemoryGraph& graph = ex.graph();
  const std::vector<std::string> labels = flatten_label_groups(node.labels);
  auto first = graph.try_create_nodes(labels, maps);
  if (!first) {
    if (first.error().refuses_values()) {
      return std::unexpected(write_refusal(first.error()));
    }
    return std::unexpected(ExecutorError(ExecutorError::Kind::NodeCreateFailed));
  }
  for (std::uint64_t i = 0; i < maps.size(); ++i) ex.touch(TouchedEntity::Kind::Node, *first + i);
  if (node.var) {
    for (std::uint64_t i = 0; i < rows.size(); ++i) rows[i].insert(*node.var, ZelkValue::node(*first + i));
  }
  return rows;
}

// Whether the outer row (of a CALL subquery) binds the variable of the
// node pattern, which then names an existing node instead of a new one.
bool binds_created_var(const MutableExecutor& ex, const CreateExec& op) {
  const auto* node = op.pattern.parts.front().element.get_if<ResolvedPatternElement::Node>();
  const std::optional<Row>& outer = ex.argument_row();
  return node->var && outer && outer->get(*node->var) != nullptr;
}

// CREATE of one relationship per row between two nodes the row binds,
// over the key reads of create_streams_over_node_reads: each row is checked
// and its property map evaluated as it arrives, and the relationship is
// queued; queued relationships are made in row order, a run at a time, with
// the slots and adjacency lists of the next ones loading meanwhile (their
// ends are scattered over the heap). Making them later than row by row
// changes nothing: the reads the rows come from and the property maps see
// no relationship (reads_values_only), and a queue is always emptied before
// a row's error is reported and before the operator ends, so the
// relationships made are those of the rows before the first error, in row
// order, with the same ids.
class RelationshipQueue {
 public:
  // `settled`: every row is queued (none is made before make_settled), and
  // each is also checked for what the store would refuse, so that the
  // first error a row can raise is found before anything is made. A
  // relationship variable the row binds is settled too (reused or not), and
  // a kept row binds its new relationship to the id the batch will give it.
  RelationshipQueue(MutableExecutor& ex, const ResolvedPatternPart& part, bool settled = false,
                    bool keep = false)
      : ex_(ex), part_(part), chain_(*part.element.get_if<ResolvedPatternElement::NodeChain>()),
        settled_(settled), keep_(keep) {
    const ResolvedRel& rel = chain_.chain.front().rel;
    if (rel.properties) literal_ = rel.properties->get_if<ResolvedExpr::Map>();
    if (literal_ != nullptr) {
      for (const auto& entry : literal_->entries) keys_.push_back(store::intern(entry.first));
    }
    if (!settled_) queue_.reserve(kRun);
  }

  // Whether the part is one relationship between two bound nodes that the
  // queue can make: no path variable, a property map that reads only row
  // values, and, when the rows are kept, no relationship variable to bind.
  // Never under a deadline: a row refused for time would have to empty the
  // queue first.
  static bool admits(const MutableExecutor& ex, const CreateExec& op, bool keep) {
    if (ex.deadline() || active_deadline() || eval_tripped()) return false;
    if (op.pattern.parts.size() != 1) return false;
    const ResolvedPatternPart& part = op.pattern.parts.front();
    const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>();
    if (part.binding || chain == nullptr || chain->chain.size() != 1) return false;
    const ResolvedRel& rel = chain->chain.front().rel;
    if (keep && rel.var) return false;
    return !rel.properties || reads_values_only(*rel.properties);
  }

  // One row: its relationship queued, or the row's error after the queue
  // was emptied (whose own error, of an earlier row, comes first).
  WriteResult push(Row& row) {
    const ResolvedRel& rel = chain_.chain.front().rel;
    if (settled_) return settle(row, rel);
    if (rel.var && row.get(*rel.var) != nullptr) {
      // A bound relationship variable may name the relationship to reuse:
      // the general road, after the rows before.
      if (auto done = flush(); !done) return done;
      return ex_.apply_create_pattern_part(row, part_);
    }
    auto queued = settle(row, rel);
    if (!queued) {
      if (auto done = flush(); !done) return done;
      return std::unexpected(std::move(queued.error()));
    }
    if (!settled_ && queue_.size() >= kRun) return flush();
    return {};
  }

  // Makes every settled relationship, in row order, in one store batch.
  // The rows' checks left the store nothing to refuse; should it refuse all
  // the same, it has made nothing.
  WriteResult make_settled() {
    const std::string& type = chain_.chain.front().rel.types.front();
    if (queue_.empty()) return {};
    std::vector<store::RelationshipRecord> records;
    records.reserve(queue_.size());
    for (Queued& q : queue_) records.push_back({0, q.start, q.end, store::Name(), std::move(q.props)});
    const Queued front = {queue_.front().start, queue_.front().end, {}};
    queue_.clear();
    auto first = ex_.graph().try_create_relationships(type, records);
    if (!first) {
      if (first.error().refuses_values()) {
        return std::unexpected(write_refusal(first.error()));
      }
      return std::unexpected(ExecutorError::relationship_create_failed(front.start, front.end, type));
    }
    for (std::uint64_t i = 0; i < records.size(); ++i) {
      ex_.touch(TouchedEntity::Kind::Relationship, *first + i);
    }
    return {};
  }

  // Makes the queued relationships in order; the first refusal ends it.
  WriteResult flush() {
    const std::string& type = chain_.chain.front().rel.types.front();
    store::InMemoryGraph& graph = ex_.graph();
    WriteResult result;
    for (std::size_t i = 0; i < queue_.size(); ++i) {
      if (i + kAhead < queue_.size()) {
        graph.prefetch_relationship_ends(queue_[i + kAhead].start, queue_[i + kAhead].end, 0);
      }
      if (i + kAhead / 2 < queue_.size()) {
        graph.prefetch_relationship_ends(queue_[i + kAhead / 2].start, queue_[i + kAhead / 2].end, 1);
      }
      Queued& q = queue_[i];
      auto violation = ex_.defer_existence()
                           ? graph.check_relationship_create_deferring_existence(
                                 type, q.props, store::UniquenessCheck::AtStatementEnd)
                           : graph.check_relationship_create_against_constraints(type, q.props);
      if (violation) {
        result = std::unexpected(constraint_error(std::move(*violation)));
        break;
      }
      auto created = graph.create_relationship(q.start, q.end, type, std::move(q.props));
      if (!created) {
        if (created.error().refuses_values()) {
          result = std::unexpected(write_refusal(created.error()));
        } else {
          result = std::unexpected(ExecutorError::relationship_create_failed(q.start, q.end, type));
        }
        break;
      }
      ex_.touch(TouchedEntity::Kind::Relationship, created->id);
      ex_.touch_unique(TouchedEntity::Kind::Relationship, created->id);
    }
    queue_.clear();
    return result;
  }

 private:
  static constexpr std::size_t kRun = 256;
  static constexpr std::size_t kAhead = 16;

  struct Queued {
    std::uint64_t start;
    std::uint64_t end;
    store::PropertyMap props;
  };

  // The checks of settle_relationship before a relationship is made, in
  // its order, and the property map; queues the relationship.
  WriteResult settle(Row& row, const ResolvedRel& rel) {
    auto first = ex_.materialize_node_pattern(row, chain_.head.var, chain_.head.labels,
                                              chain_.head.properties);
    if (!first) return std::unexpected(std::move(first.error()));
    const analyzer::ResolvedChain& link = chain_.chain.front();
    auto next = ex_.materialize_node_pattern(row, link.node.var, link.node.labels,
                                             link.node.properties);
    if (!next) return std::unexpected(std::move(next.error()));
    const bool leftward = rel.direction == analyzer::Direction::Left;
    const std::uint64_t start = leftward ? *next : *first;
    const std::uint64_t end = leftward ? *first : *next;
    const ZelkValue* bound = settled_ && rel.var ? row.get(*rel.var) : nullptr;
    if (bound != nullptr) {
      // Bound before this operator: a relationship that existed before it,
      // reused when it joins the two nodes as the pattern asks.
      if (!bound->is_relationship()) {
        return std::unexpected(ExecutorError::with_slot_found(
            ExecutorError::Kind::ExpectedRelationshipForCreate, rel.var->value,
            bound_var_name(row, *rel.var), value_kind(*bound)));
      }
      auto ends = ex_.graph().relationship_endpoints(bound->rel_id());
      if (ends && ends->first == start && ends->second == end) return {};
    }
    if (rel.range) {
      return std::unexpected(ExecutorError(ExecutorError::Kind::UnsupportedCreateRelationshipRange));
    }
    if (rel.types.empty() || rel.types.front().empty()) {
      return std::unexpected(ExecutorError(ExecutorError::Kind::MissingRelationshipType));
    }
    store::PropertyMap props;
    if (rel.properties) {
      const EvalContext ctx{ex_.graph(), ex_.params()};
      auto evaluated = literal_ != nullptr
                           ? eval_property_literal(*literal_, keys_, row, ctx, values_, &ex_.shared_values())
                           : eval_properties_expr(*rel.properties, row, ctx, &ex_.shared_values());
      if (!evaluated) return std::unexpected(std::move(evaluated.error()));
      props = std::move(*evaluated);
    }
    if (settled_) {
      // What the store would refuse when making this relationship after
      // those of the rows before it (its ends exist: the input found them).
      store::InMemoryGraph& graph = ex_.graph();
      if (auto refused = batch_relationship_refusal(graph, start, end, rel.types.front(), props,
                                                    queue_.size())) {
        return std::unexpected(std::move(*refused));
      }
      // The batch gives ids in queue order from the next one.
      if (rel.var && (keep_ || bound != nullptr)) {
        row.insert(*rel.var, ZelkValue::relationship(graph.next_relationship_id() + queue_.size()));
      }
    }
    queue_.push_back(Queued{start, end, std::move(props)});
    return {};
  }

  MutableExecutor& ex_;
  const ResolvedPatternPart& part_;
  const ResolvedPatternElement::NodeChain& chain_;
  const ResolvedExpr::Map* literal_ = nullptr;
  std::vector<store::Name> keys_;
  std::vector<ZelkValue> values_;
  std::vector<Queued> queue_;
  const bool settled_;
  const bool keep_;
};

// The key `r.field` of the UNWIND variable `alias` that the expression
// reads, or null when it reads anything else.
const std::string* alias_field(const ResolvedExpr& expr, VarId alias) {
  const auto* property = expr.get_if<ResolvedExpr::Property>();
  if (property == nullptr) return nullptr;
  const auto* var = property->expr->get_if<ResolvedExpr::Variable>();
  return var != nullptr && var->id == alias ? &property->property : nullptr;
}

// A relationship CREATE over UNWIND $list AS r, a key scan of a by r.x and
// one of b by r.y (each optionally followed by the Filter that repeats its
// equality), whose relationship properties read only keys of r.
struct KeyedLoad {
  const UnwindExec* unwind = nullptr;
  std::array<const NodeByPropertyScanExec*, 2> scans{};  // in plan order (outer first)
  std::array<const std::string*, 2> fields{};
  const ResolvedExpr::Map* literal = nullptr;
  bool head_first = true;  // the pattern's head is the outer scan's node
};

std::optional<KeyedLoad> keyed_load(const PhysicalPlan& plan, const CreateExec& op) {
  KeyedLoad load;
  OpIndex at = op.input;
  for (int i = 1; i >= 0; --i) {
    if (at >= plan.ops.size()) return std::nullopt;
    const auto* filter = plan.ops[at].get_if<FilterExec>();
    if (filter != nullptr) at = filter->input;
    if (at >= plan.ops.size()) return std::nullopt;
    const auto* scan = plan.ops[at].get_if<NodeByPropertyScanExec>();
    if (scan == nullptr || !scan->input || scan->in_list || scan->labels.size() != 1 ||
        scan->labels.front().size() != 1 || scan->labels.front().front().empty() ||
        (filter != nullptr && !filter_repeats_scan_value(*scan, *filter))) {
      return std::nullopt;
    }
    load.scans[i] = scan;
    at = *scan->input;
  }
  if (at >= plan.ops.size()) return std::nullopt;
  load.unwind = plan.ops[at].get_if<UnwindExec>();
  if (load.unwind == nullptr || !load.unwind->expr.is<ResolvedExpr::Parameter>() ||
      load.unwind->input >= plan.ops.size() || !plan.ops[load.unwind->input].is<ArgumentExec>()) {
    return std::nullopt;
  }
  const VarId alias = load.unwind->alias;
  for (int i = 0; i < 2; ++i) {
    load.fields[i] = alias_field(load.scans[i]->value, alias);
    if (load.fields[i] == nullptr || load.scans[i]->var == alias) return std::nullopt;
  }
  const VarId outer = load.scans[0]->var;
  const VarId inner = load.scans[1]->var;
  if (outer == inner) return std::nullopt;
  const ResolvedPatternPart& part = op.pattern.parts.front();
  const auto& chain = *part.element.get_if<ResolvedPatternElement::NodeChain>();
  const ResolvedRel& rel = chain.chain.front().rel;
  const auto& head = chain.head.var;
  const auto& tail = chain.chain.front().node.var;
  if (!head || !tail || *head == *tail) return std::nullopt;
  if (*head == outer && *tail == inner) {
    load.head_first = true;
  } else if (*head == inner && *tail == outer) {
    load.head_first = false;
  } else {
    return std::nullopt;
  }
  if (rel.range || rel.types.empty() || rel.types.front().empty()) return std::nullopt;
  if (rel.var && (*rel.var == alias || *rel.var == outer || *rel.var == inner)) return std::nullopt;
  if (rel.properties) {
    load.literal = rel.properties->get_if<ResolvedExpr::Map>();
    if (load.literal == nullptr) return std::nullopt;
    for (const auto& entry : load.literal->entries) {
      if (alias_field(entry.second, alias) == nullptr) return std::nullopt;
    }
  }
  return load;
}

// The index keys an equality probe makes of a row value: an integer as
// itself and as the float it equals, a string, a boolean; none for any
// other value.
std::size_t probe_keys(const ZelkValue& value, std::vector<store::PropertyIndexKey>& keys) {
  if (value.is_int()) {
    keys.push_back(store::PropertyIndexKey::of_int(value.as_int()));
    keys.push_back(store::PropertyIndexKey::of_float(static_cast<double>(value.as_int())));
    return 2;
  }
  if (value.is_string()) {
    keys.push_back(store::PropertyIndexKey::of_string(value.as_string()));
    return 1;
  }
  if (value.is_bool()) {
    keys.push_back(store::PropertyIndexKey::of_bool(value.as_bool()));
    return 1;
  }
  return 0;
}

// Starts loading the entries of the map at `at` (when there is one), so that
// a loop reading a few fields of each row a few rows later finds them in
// the cache instead of waiting for each row's entries in turn.
void prefetch_map_entries(const ZelkValue::List& items, std::size_t at) {
  if (at >= items.size() || !items[at].is_map()) return;
  const ValueMap::Entries& entries = items[at].as_map().entries();
  const char* bytes = reinterpret_cast<const char*>(entries.data());
  const std::size_t size = std::min<std::size_t>(entries.size() * sizeof(ValueMap::Entry), 256);
  for (std::size_t off = 0; off < size; off += 64) __builtin_prefetch(bytes + off);
}

// The value of `map` under `key`, as map.find gives it, trying first the
// position the key held in the previous row (`hint`; the rows of one list
// usually share their keys), then a search, which moves the hint.
const ZelkValue* find_field(const ValueMap& map, std::string_view key, std::size_t& hint) {
  const ValueMap::Entries& entries = map.entries();
  if (hint < entries.size() && entries[hint].first == key) return &entries[hint].second;
  const ZelkValue* found = map.find(key);
  if (found != nullptr) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (&entries[i].second == found) hint = i;
    }
  }
  return found;
}

// One run of rows' key lookup: the ids found, and after each row of the
// run the count of ids found up to it within the run.
struct ProbeRun {
  std::vector<std::uint64_t> ids;
  std::vector<std::uint32_t> ends;
  bool answered = false;
};

// How many runs of rows a load's integer keys are looked up in, per scan:
// the two scans' runs together fill the pool (this thread reads the rows
// after them meanwhile), and no run is shorter than kMinProbeRows,
// under which a task's start costs about what its lookups do.
constexpr std::size_t kMinProbeRows = 16384;
// The fewest relationships of a load by key whose records are freed on the
// releasing thread: freeing fewer takes less than handing them over.
constexpr std::size_t kReleaseLaterFrom = 16384;
constexpr std::size_t kMaxProbeRuns = 4;
std::size_t probe_parts(std::size_t rows, std::size_t concurrency) {
  return std::clamp<std::size_t>(std::min(rows / kMinProbeRows, concurrency / 2), 1, kMaxProbeRuns);
}

// The runs' ids one after another into `ids`, and each row's end moved by
// the ids of the runs before its own: what one lookup over every row gives.
void join_probe_runs(std::span<const ProbeRun> runs, std::vector<std::uint64_t>& ids,
                     std::vector<std::uint32_t>& ends) {
  std::size_t id_count = 0;
  std::size_t row_count = 0;
  for (const ProbeRun& run : runs) {
    id_count += run.ids.size();
    row_count += run.ends.size();
  }
  ids.reserve(id_count);
  ends.reserve(row_count);
  for (const ProbeRun& run : runs) {
    const auto offset = static_cast<std::uint32_t>(ids.size());
    ids.insert(ids.end(), run.ids.begin(), run.ids.end());
    for (std::uint32_t end : run.ends) ends.push_back(offset + end);
  }
}

// A load of at least two parts of kMinReadPartRows rows is read in parts
// side by side: reading a row waits on cache misses (the map, its entries,
// the values), which the parts overlap, and each part's lookups follow its
// own reading at once. Up to three parts per thread, so that a thread busy
// elsewhere when the parts start holds back only a small part.
constexpr std::size_t kMinReadPartRows = 4096;
std::size_t read_parts(std::size_t rows, std::size_t concurrency) {
  return std::min(rows / kMinReadPartRows, 3 * concurrency);
}

// One part of a load's rows read side by side: the rows' ends looked up
// (ids and ends relative to the part), whether every row was read (a map
// holding an integer under both looked-up keys, both answered by the
// integers alone) and had its property map made, and how many
// relationships the part's rows make.
struct ReadPart {
  std::size_t lo = 0;
  std::size_t hi = 0;
  std::array<ProbeRun, 2> runs;
  bool read = false;
  bool plain = true;
  std::uint64_t records = 0;
  bool in_place = false;  // its records made where its rows stand
};

// The records of a load whose parts make them side by side: one buffer,
// left unconstructed, each part constructing the records of its own range
// (so its pages are first touched by the parts rather than zeroed here
// first). Destroys the ranges that were constructed.
class PartRecords {
 public:
  // Room for bounds.back() records, part p's from bounds[p] to bounds[p + 1].
  explicit PartRecords(std::vector<std::uint64_t> bounds)
      : bounds_(std::move(bounds)), constructed_(bounds_.size() - 1, 0) {
    if (bounds_.back() != 0) data_ = std::allocator<store::RelationshipRecord>().allocate(bounds_.back());
  }
  PartRecords(PartRecords&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        bounds_(std::move(other.bounds_)),
        constructed_(std::move(other.constructed_)) {}
  PartRecords& operator=(PartRecords&&) = delete;
  ~PartRecords() { release(); }

  // Part p's records, constructed empty for the part to fill.
  store::RelationshipRecord* construct(std::size_t p) noexcept {
    store::RelationshipRecord* at = data_ + bounds_[p];
    std::uninitialized_default_construct_n(at, bounds_[p + 1] - bounds_[p]);
    constructed_[p] = 1;
    return at;
  }
  // Every record; all parts must have been constructed.
  std::span<store::RelationshipRecord> records() noexcept { return {data_, bounds_.back()}; }
  bool constructed(std::size_t p) const noexcept { return constructed_[p] != 0; }
  // Part p's records; the part must have been constructed.
  std::span<store::RelationshipRecord> part(std::size_t p) noexcept {
    return {data_ + bounds_[p], bounds_[p + 1] - bounds_[p]};
  }
  void release() noexcept {
    if (data_ == nullptr) return;
    for (std::size_t p = 0; p < constructed_.size(); ++p) {
      if (constructed_[p] != 0) std::destroy_n(data_ + bounds_[p], bounds_[p + 1] - bounds_[p]);
    }
    std::allocator<store::RelationshipRecord>().deallocate(data_, bounds_.back());
    data_ = nullptr;
  }

 private:
  store::RelationshipRecord* data_ = nullptr;
  std::vector<std::uint64_t> bounds_;
  std::vector<std::uint8_t> constructed_;
};

// The relationships of the rows of `part`, in row order (each outer node,
// then each inner one), written from `out` on: what the row-by-row loop
// below makes of rows whose maps are all made. With with_props, the row's
// map goes to its last relationship, copies to the others; without, only
// the ends are written.
void make_part_records(const ReadPart& part, bool head_first, bool leftward, bool with_props,
                       std::span<store::PropertyMap> row_maps, store::RelationshipRecord* out) {
  const ProbeRun& outer = part.runs[0];
  const ProbeRun& inner = part.runs[1];
  std::uint32_t from[2] = {0, 0};
  for (std::size_t k = 0; k < part.hi - part.lo; ++k) {
    const std::uint32_t to[2] = {outer.ends[k], inner.ends[k]};
    std::uint64_t pairs = std::uint64_t{to[0] - from[0]} * (to[1] - from[1]);
    for (std::uint32_t x = from[0]; x < to[0]; ++x) {
      for (std::uint32_t y = from[1]; y < to[1]; ++y) {
        const std::uint64_t head = head_first ? outer.ids[x] : inner.ids[y];
        const std::uint64_t tail = head_first ? inner.ids[y] : outer.ids[x];
        store::RelationshipRecord& record = *out++;
        record.src = leftward ? tail : head;
        record.dst = leftward ? head : tail;
        if (with_props) {
          store::PropertyMap& map = row_maps[part.lo + k];
          if (--pairs == 0) {
            record.properties = std::move(map);
          } else {
            record.properties = map;
          }
        }
      }
    }
    from[0] = to[0];
    from[1] = to[1];
  }
}

// The settled relationship load read straight from the UNWIND's list of
// maps: both ends of every row looked up in the equality index in one
// batch per scan, then each row's relationships settled in the order the
// scans would yield them (each outer node, then each inner one, ascending
// within a key) and made in one store batch. Taken only where the plan
// road would give the same rows and errors: every element is a map whose
// two looked-up keys hold an integer, a string or a boolean (the scans
// cannot fail on them and their answers are exact, so the Filters keep
// every row), both labels' keys are indexed, no rows are kept, no outer
// row, profile or deadline. Nullopt, with nothing done, when not taken.
std::optional<WriteResult> create_keyed_load(MutableExecutor& ex, const PhysicalPlan& plan,
                                             const CreateExec& op, bool keep) {
  if (keep || ex.argument_row() || current_collector() != nullptr || ex.deadline() ||
      active_deadline() || eval_tripped()) {
    return std::nullopt;
  }
  auto load = keyed_load(plan, op);
  if (!load) return std::nullopt;
  const ZelkValue* list = ex.params().find(load->unwind->expr.get_if<ResolvedExpr::Parameter>()->name);
  if (list == nullptr || !list->is_list()) return std::nullopt;
  const ZelkValue::List& items = list->as_list();
  store::InMemoryGraph& graph = ex.graph();
  // One pass over the rows reads both looked-up keys and the values the
  // relationship's properties take (each row's map is read once; a key the
  // row lacks is answered by eval_property as the plan road would, which
  // nothing done before the relationships are made can change). The keys of
  // a scan stay plain integers while every one so far is an integer; the
  // first other value turns them into index keys (an integer as itself and
  // as the float it equals).
  std::vector<store::Name> names;
  if (load->literal != nullptr) {
    for (const auto& entry : load->literal->entries) names.push_back(store::intern(entry.first));
  }
  const std::size_t width = names.size();
  // The literal's entries in key order (a repeated key in written order),
  // so each row's map is built by appending.
  std::vector<std::size_t> name_order(width);
  for (std::size_t j = 0; j < width; ++j) name_order[j] = j;
  std::ranges::stable_sort(name_order, [&](std::size_t a, std::size_t b) { return names[a].view() < names[b].view(); });
  // Where each row's property values are, in written order per row (null:
  // the row lacks the key); the values themselves stay in the list.
  std::vector<const ZelkValue*> row_values;
  row_values.reserve(items.size() * width);
  std::vector<std::size_t> value_hints(width, 0);
  std::array<std::vector<std::int64_t>, 2> ints;
  std::array<bool, 2> all_int{true, true};
  std::array<std::vector<store::PropertyIndexKey>, 2> keys;
  std::array<std::vector<std::uint32_t>, 2> key_ends;
  const auto to_index_keys = [&](int i) {
    keys[i].reserve(items.size() * 2);
    key_ends[i].reserve(items.size());
    for (std::int64_t v : ints[i]) {
      probe_keys(ZelkValue(v), keys[i]);
      key_ends[i].push_back(static_cast<std::uint32_t>(keys[i].size()));
    }
    ints[i] = {};
    all_int[i] = false;
  };
  // The keys never move once read: the lookups of a run of rows read them
  // while this thread reads the rows after it.
  for (int i = 0; i < 2; ++i) ints[i].reserve(items.size());
  std::array<std::vector<std::uint64_t>, 2> ids;
  std::array<std::vector<std::uint32_t>, 2> id_ends;
  std::array<bool, 2> probed{false, false};
  const auto probe = [&](int i) {
    const NodeByPropertyScanExec& scan = *load->scans[i];
    const std::string& label = scan.labels.front().front();
    id_ends[i].reserve(items.size());
    if (all_int[i]) {
      if (graph.append_node_ids_by_int_keys(label, scan.key, ints[i], ids[i], id_ends[i])) {
        probed[i] = true;
        return;
      }
      to_index_keys(i);  // not answered by the integers alone
    }
    probed[i] = graph.append_node_ids_by_key_runs(label, scan.key, keys[i], key_ends[i], ids[i], id_ends[i]);
  };
  // A row whose values are all null or a Bool, Int, Float or String gets its
  // map as it is read (its values are then still in the cache): those
  // convert to their stored form without a check that could fail and cannot
  // nest, so the map is what stored_property_map gives and the store has
  // nothing to refuse in it. Other rows are converted, and their errors
  // raised, in row order below, as before. row_maps holds one map per row
  // (sized by the road that reads the rows; parts making their records in
  // place put the maps straight into their records instead).
  std::vector<store::PropertyMap> row_maps;
  std::vector<std::uint8_t> row_plain;
  if (width != 0) row_plain.assign(items.size(), 0);
  const auto size_row_maps = [&] {
    if (width != 0) row_maps.resize(items.size());
  };
  // Fills `props`, the row's map, when the row is plain.
  const auto convert_plain_row = [&](std::size_t row, store::PropertyMap& props) {
    const ZelkValue* const* own = row_values.data() + row * width;
    for (std::size_t j = 0; j < width; ++j) {
      if (own[j] == nullptr) return;
      switch (own[j]->kind()) {
        case ZelkValue::Kind::Null:
        case ZelkValue::Kind::Bool:
        case ZelkValue::Kind::Int:
        case ZelkValue::Kind::Float:
        case ZelkValue::Kind::String: break;
        default: return;
      }
    }
    props.reserve(width);
    for (std::size_t j : name_order) {
      const ZelkValue& v = *own[j];
      switch (v.kind()) {
        case ZelkValue::Kind::Bool: props.insert(names[j], store::PropertyValue(v.as_bool())); break;
        case ZelkValue::Kind::Int: props.insert(names[j], store::PropertyValue(v.as_int())); break;
        case ZelkValue::Kind::Float: props.insert(names[j], store::PropertyValue(v.as_float())); break;
        case ZelkValue::Kind::String:
          props.insert(names[j], store::PropertyValue(std::string(v.as_string())));
          break;
        default: break;  // null: no entry
      }
    }
    row_plain[row] = 1;
  };
  constexpr std::size_t kMapsAhead = 16;
  const bool pooled = !util::fork_guard::forked_child();
  const auto concurrency = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  // A long list is first read in parts side by side (read_parts): each part
  // reads its rows as the loop below does, making the maps of plain rows,
  // then looks up its rows' integer keys. Should any part meet a row the
  // loop below would treat otherwise (not a map, a key missing or not an
  // integer, a lookup the integers cannot answer), what the parts did is
  // dropped and the loop reads every row: reading changes nothing.
  const ResolvedRel& rel = op.pattern.parts.front().element.get_if<ResolvedPatternElement::NodeChain>()
                               ->chain.front().rel;
  const std::string& type = rel.types.front();
  const bool leftward = rel.direction == analyzer::Direction::Left;
  // Whether the store refuses the type itself (it refuses every record of
  // the batch alike, so the first one reports it).
  const bool type_refused = graph.relationship_refusal(type, store::PropertyMap()).has_value();
  std::vector<ReadPart> read_in_parts;
  std::optional<PartRecords> part_records;
  if (const std::size_t n = pooled ? read_parts(items.size(), concurrency) : 0; n >= 2) {
    read_in_parts.resize(n);
    row_values.resize(items.size() * width);
    std::optional<PartRecords> in_place;  // see below
    // Each part's integer keys, only its lookups read, in a buffer of its
    // reader's that the reader's parts reuse.
    const auto read_part = [&](std::size_t p, std::array<std::vector<std::int64_t>, 2>& part_ints) {
      ReadPart& part = read_in_parts[p];
      // With records made in place, each row's map goes straight into the
      // record at the row's place; moved back to the row unless the part
      // keeps its records.
      store::RelationshipRecord* const made = in_place ? in_place->construct(p) : nullptr;
      for (int i = 0; i < 2; ++i) part_ints[i].resize(part.hi - part.lo);
      std::array<std::size_t, 2> hints{};
      std::vector<std::size_t> property_hints(width, 0);
      for (std::size_t row = part.lo; row < part.hi; ++row) {
        prefetch_map_entries(items, row + kMapsAhead);
        const ZelkValue& item = items[row];
        if (!item.is_map()) return;
        for (int i = 0; i < 2; ++i) {
          const ZelkValue* value = find_field(item.as_map(), *load->fields[i], hints[i]);
          if (value == nullptr || !value->is_int()) return;
          part_ints[i][row - part.lo] = value->as_int();
        }
        for (std::size_t j = 0; j < width; ++j) {
          const std::string& property = load->literal->entries[j].second.get_if<ResolvedExpr::Property>()->property;
          row_values[row * width + j] = find_field(item.as_map(), property, property_hints[j]);
        }
        if (width != 0) {
          convert_plain_row(row, made != nullptr ? made[row - part.lo].properties : row_maps[row]);
          if (row_plain[row] == 0) part.plain = false;
        }
      }
      for (int i = 0; i < 2; ++i) {
        const NodeByPropertyScanExec& scan = *load->scans[i];
        ProbeRun& run = part.runs[i];
        if (!graph.append_node_ids_by_int_keys(scan.labels.front().front(), scan.key, part_ints[i], run.ids,
                                               run.ends)) {
          return;
        }
      }
      std::uint32_t from[2] = {0, 0};
      for (std::size_t k = 0; k < part.hi - part.lo; ++k) {
        const std::uint32_t to[2] = {part.runs[0].ends[k], part.runs[1].ends[k]};
        part.records += std::uint64_t{to[0] - from[0]} * (to[1] - from[1]);
        from[0] = to[0];
        from[1] = to[1];
      }
      part.read = true;
      if (made != nullptr && part.records == part.hi - part.lo && (width == 0 || part.plain)) {
        make_part_records(part, load->head_first, leftward, false, row_maps, made);
        part.in_place = true;
      }
    };
    std::vector<std::uint64_t> row_bounds(n + 1, items.size());
    for (std::size_t p = 0; p < n; ++p) {
      read_in_parts[p].lo = items.size() * p / n;
      read_in_parts[p].hi = items.size() * (p + 1) / n;
      row_bounds[p] = read_in_parts[p].lo;
    }
    // A part whose rows make one relationship each (one node found for
    // each key: the common case of a load by unique keys) makes its
    // records where its rows stand: each row's map is made in its record
    // as the row is read, and the ends are filled in once the part has
    // looked its rows up, while they are still in the cache. The records
    // of all parts then lie where the pass below would put them, and no
    // map per row is made apart from them. Kept when every part did and
    // every record gets a slot; otherwise undone, each row's map given
    // back to it, and the records made as below.
    if (!type_refused) {
      in_place.emplace(std::move(row_bounds));
    } else {
      size_row_maps();
    }
    // At most one reader per thread (this one and helpers on the pool),
    // each taking the next part not yet taken (PartClaims): a reader's maps
    // come from its own arena scope (a region each), so the regions a load
    // takes grow with the threads, not with the parts. Once a part fails,
    // the parts not yet taken are left. The helpers are handed to the pool
    // and never waited for: this thread waits for the parts they took, and
    // a helper touches this frame only while it holds a part (the claims
    // are shared with it), so one that starts late, or is held up after
    // its last part, costs nothing.
    const auto reader = [&read_part, &read_in_parts](PartClaims& claims) noexcept {
      const util::ArenaScope arena;
      std::array<std::vector<std::int64_t>, 2> part_ints;
      claims.take([&](std::size_t p) {
        read_part(p, part_ints);
        return read_in_parts[p].read;
      });
    };
    // The slots of the records made in place grow on a task of their own
    // while the parts read (growing them touches nothing the parts read, and
    // on a fresh store or past a chunk it faults in megabytes). Only asked
    // ahead: whether every record gets its slot is asked again below, where
    // a refusal is found as it was before (a refused growth leaves the
    // slots as they were).
    const util::sanitizer::PoolHandOff slots_hand_off;
    tbb::task_group slots_ahead;
    if (in_place) slots_ahead.run(slots_hand_off.task([&] { (void)graph.ready_relationship_slot(items.size() - 1); }));
    try {
      read_claimed_parts(n, std::min(n, concurrency), reader);
    } catch (...) {
      slots_ahead.wait();
      throw;
    }
    slots_ahead.wait();
    slots_hand_off.taken_back();
    if (in_place) {
      if (std::ranges::all_of(read_in_parts, &ReadPart::in_place) && items.size() != 0 &&
          graph.ready_relationship_slot(items.size() - 1)) {
        part_records.emplace(std::move(*in_place));
      } else {
        size_row_maps();
        for (std::size_t p = 0; p < n && width != 0; ++p) {
          if (!in_place->constructed(p)) continue;
          const std::span<store::RelationshipRecord> made = in_place->part(p);
          for (std::size_t k = 0; k < made.size(); ++k) row_maps[read_in_parts[p].lo + k] = std::move(made[k].properties);
        }
        in_place->release();
      }
    }
    if (!std::ranges::all_of(read_in_parts, &ReadPart::read)) {
      read_in_parts.clear();
      row_values.clear();
      if (width != 0) {
        row_maps.assign(items.size(), store::PropertyMap());
        row_plain.assign(items.size(), 0);
      }
    }
  }
  // A scan whose keys are all integers is looked up in runs of rows, a task
  // each, started as soon as this thread has read a run's rows, so that the
  // lookups overlap the reading of the rows after them; the runs' answers
  // are joined in row order: each run's ids and ends are what one lookup
  // over the whole list gives for its rows. A scan that meets a key other
  // than an integer, or a run the integers alone cannot answer, is looked
  // up again over every key (all its runs would fail alike). A forked
  // child, which has no pool, looks each scan up in one go after the rows.
  const std::size_t parts = pooled ? probe_parts(items.size(), concurrency) : 1;
  const auto run_end = [&](std::size_t p) { return items.size() * (p + 1) / parts; };
  std::array<std::vector<ProbeRun>, 2> runs;
  const util::sanitizer::PoolHandOff lookups_hand_off;
  tbb::task_group lookups;
  // The runs whose lookups have started (for each scan whose keys are
  // still all integers), and the row after which the next one starts.
  std::size_t started = 0;
  std::size_t next_end = parts > 1 ? run_end(0) : items.size() + 1;
  const auto start_runs = [&](std::size_t rows_read) {
    for (; started < parts && run_end(started) <= rows_read; ++started) {
      const std::size_t lo = items.size() * started / parts;
      const std::size_t hi = run_end(started);
      for (int i = 0; i < 2; ++i) {
        if (!all_int[i]) continue;
        if (runs[i].empty()) runs[i].resize(parts);
        lookups.run(lookups_hand_off.task([&, i, lo, hi, p = started] {
          const NodeByPropertyScanExec& scan = *load->scans[i];
          ProbeRun& run = runs[i][p];
          run.answered = graph.append_node_ids_by_int_keys(scan.labels.front().front(), scan.key,
                                                           std::span(ints[i]).subspan(lo, hi - lo), run.ids,
                                                           run.ends);
        }));
      }
    }
    next_end = started < parts ? run_end(started) : items.size() + 1;
  };
  std::array<std::size_t, 2> key_hints{};
  // Reads every row; false when the load cannot be taken. The maps' buffers
  // come from the arena, a cursor step each, rather than one malloc each
  // here and one free each where the store drops the maps after encoding
  // them.
  const auto read_rows = [&] {
    size_row_maps();
    const util::ArenaScope arena;
    for (std::size_t row = 0; row < items.size(); ++row) {
      prefetch_map_entries(items, row + kMapsAhead);
      const ZelkValue& item = items[row];
      if (!item.is_map()) return false;
      for (int i = 0; i < 2; ++i) {
        const ZelkValue* value = find_field(item.as_map(), *load->fields[i], key_hints[i]);
        if (value == nullptr) return false;
        if (all_int[i]) {
          if (value->is_int()) {
            ints[i].push_back(value->as_int());
            continue;
          }
          // The started runs read the integers about to go.
          lookups.wait();
          lookups_hand_off.taken_back();
          runs[i].clear();
          to_index_keys(i);
        }
        if (probe_keys(*value, keys[i]) == 0) return false;
        key_ends[i].push_back(static_cast<std::uint32_t>(keys[i].size()));
      }
      for (std::size_t j = 0; j < width; ++j) {
        const std::string& property = load->literal->entries[j].second.get_if<ResolvedExpr::Property>()->property;
        row_values.push_back(find_field(item.as_map(), property, value_hints[j]));
      }
      if (width != 0) convert_plain_row(row, row_maps[row]);
      if (row + 1 == next_end) start_runs(row + 1);
    }
    return true;
  };
  if (read_in_parts.empty()) {
    bool taken = false;
    try {
      taken = read_rows();
      if (taken) {
        for (int i = 0; i < 2; ++i) {
          if (!pooled) {
            probe(i);
          } else if (runs[i].empty()) {
            lookups.run(lookups_hand_off.task([&, i] { probe(i); }));
          }
        }
      }
    } catch (...) {
      lookups.wait();
      throw;
    }
    lookups.wait();
    lookups_hand_off.taken_back();
    if (!taken) return std::nullopt;
    for (int i = 0; i < 2; ++i) {
      if (runs[i].empty()) continue;
      if (!std::ranges::all_of(runs[i], &ProbeRun::answered)) {
        probe(i);
        continue;
      }
      join_probe_runs(runs[i], ids[i], id_ends[i]);
      probed[i] = true;
    }
    if (!probed[0] || !probed[1]) return std::nullopt;
  }
  std::vector<store::RelationshipRecord> records;
  if (!read_in_parts.empty() && !part_records) {
    // Rows read in parts whose maps are all made, of a type the store takes,
    // whose relationships all get slots: nothing left to refuse, so the
    // parts make their records side by side, each from where the records
    // of the parts before it end. Otherwise the parts' lookups are joined
    // and the loop below makes the records, deciding each refusal in order.
    std::uint64_t total = 0;
    for (const ReadPart& part : read_in_parts) total += part.records;
    const bool plain = width == 0 || std::ranges::all_of(read_in_parts, &ReadPart::plain);
    if (plain && !type_refused && (total == 0 || graph.ready_relationship_slot(total - 1))) {
      std::vector<std::uint64_t> bounds(read_in_parts.size() + 1, 0);
      for (std::size_t p = 0; p < read_in_parts.size(); ++p) bounds[p + 1] = bounds[p] + read_in_parts[p].records;
      PartRecords& made = part_records.emplace(std::move(bounds));
      tbb::this_task_arena::isolate([&] {
        const util::sanitizer::PoolHandOff hand_off;
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, read_in_parts.size(), 1),
                          hand_off.task([&](const tbb::blocked_range<std::size_t>& r) {
                            for (std::size_t p = r.begin(); p != r.end(); ++p) {
                              make_part_records(read_in_parts[p], load->head_first, leftward, width != 0, row_maps,
                                                made.construct(p));
                            }
                          }));
      });
    } else {
      for (int i = 0; i < 2; ++i) {
        std::vector<ProbeRun> part_runs;
        part_runs.reserve(read_in_parts.size());
        for (ReadPart& part : read_in_parts) part_runs.push_back(std::move(part.runs[i]));
        join_probe_runs(part_runs, ids[i], id_ends[i]);
      }
      read_in_parts.clear();
    }
  }
  if (read_in_parts.empty()) {
    std::uint64_t total = 0;
    for (std::size_t row = 0; row < items.size(); ++row) {
      const std::uint64_t from0 = row == 0 ? 0 : id_ends[0][row - 1];
      const std::uint64_t from1 = row == 0 ? 0 : id_ends[1][row - 1];
      total += (id_ends[0][row] - from0) * (id_ends[1][row] - from1);
    }
    std::vector<ZelkValue> values;
    records.reserve(std::min<std::uint64_t>(total, items.size()));
    SlotRuns slots(total);
    std::uint32_t from[2] = {0, 0};
    for (std::size_t row = 0; row < items.size(); ++row) {
      const std::uint32_t to[2] = {id_ends[0][row], id_ends[1][row]};
      // The row's values go to its last relationship, copies to the others.
      std::uint64_t pairs = std::uint64_t{to[0] - from[0]} * (to[1] - from[1]);
      const bool plain = width != 0 && row_plain[row] != 0;
      for (std::uint32_t x = from[0]; x < to[0]; ++x) {
        for (std::uint32_t y = from[1]; y < to[1]; ++y) {
          if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
          const std::uint64_t head = load->head_first ? ids[0][x] : ids[1][y];
          const std::uint64_t tail = load->head_first ? ids[1][y] : ids[0][x];
          const std::uint64_t start = leftward ? tail : head;
          const std::uint64_t end = leftward ? head : tail;
          store::PropertyMap props;
          const bool last = --pairs == 0;
          if (plain) {
            props = last ? std::move(row_maps[row]) : row_maps[row];
          } else if (load->literal != nullptr) {
            values.clear();
            for (std::size_t j = 0; j < width; ++j) {
              const ZelkValue* v = row_values[row * width + j];
              if (v != nullptr) {
                values.push_back(*v);
              } else {
                const std::string& property = load->literal->entries[j].second.get_if<ResolvedExpr::Property>()->property;
                values.push_back(eval_property(items[row], property, graph));
              }
            }
            auto stored = stored_property_map(*load->literal, names, values);
            if (!stored) return std::unexpected(std::move(stored.error()));
            props = std::move(*stored);
          }
          if (type_refused) return std::unexpected(ExecutorError::relationship_create_failed(start, end, type));
          if (!plain && load->literal != nullptr) {
            if (auto refused = graph.relationship_refusal(type, props)) {
              if (refused->refuses_values()) {
                return std::unexpected(write_refusal(*refused));
              }
              return std::unexpected(ExecutorError::relationship_create_failed(start, end, type));
            }
          }
          if (!slots.ready(records.size(),
                           [&](std::uint64_t ahead) { return graph.ready_relationship_slot(ahead); })) {
            return std::unexpected(ExecutorError::relationship_create_failed(start, end, type));
          }
          records.push_back({0, start, end, store::Name(), std::move(props)});
        }
      }
      from[0] = to[0];
      from[1] = to[1];
    }
  }
  const std::span<store::RelationshipRecord> made = part_records ? part_records->records() : std::span(records);
  if (made.empty()) return WriteResult{};
  const std::uint64_t first_start = made.front().src;
  const std::uint64_t first_end = made.front().dst;
  auto first = graph.try_create_relationships(type, made);
  if (!first) {
    if (first.error().refuses_values()) {
      return std::unexpected(write_refusal(first.error()));
    }
    return std::unexpected(ExecutorError::relationship_create_failed(first_start, first_end, type));
  }
  for (std::uint64_t i = 0; i < made.size(); ++i) ex.touch(TouchedEntity::Kind::Relationship, *first + i);
  if (made.size() >= kReleaseLaterFrom) {
    // The relationships are made: the records, the rows' maps and the
    // value pointers (megabytes, given back to the system in whole pages,
    // and the maps of rows that matched nothing) are freed on the
    // releasing thread, while the caller goes on.
    try {
      util::release_later([held = std::move(records), parted = std::move(part_records), maps = std::move(row_maps),
                           at = std::move(row_values)]() mutable noexcept {
        held = {};
        if (parted) parted->release();
        maps = {};
        at = {};
      });
    } catch (...) {
      // No memory for the handover: they are freed here.
    }
  }
  return WriteResult{};
}

}  // namespace

bool create_streams_over_node_reads(const PhysicalPlan& plan, const CreateExec& op) {
  // The variables the key scans and seeks bind in every row they yield, as
  // nodes; those below a projection may be renamed or dropped by it.
  std::set<VarId> bound;
  bool projected = false;
  bool reads_store = false;
  OpIndex at = op.input;
  for (;;) {
    if (at >= plan.ops.size()) return false;
    const PhysicalOp& node = plan.ops[at];
    std::optional<OpIndex> next;
    if (node.is<ArgumentExec>()) break;
    if (const auto* o = node.get_if<UnwindExec>()) {
      if (!reads_values_only(o->expr)) return false;
      next = o->input;
    } else if (const auto* o = node.get_if<FilterExec>()) {
      if (!reads_values_only(o->predicate)) return false;
      next = o->input;
    } else if (const auto* o = node.get_if<ProjectionExec>()) {
      for (const auto& item : o->items) {
        if (!reads_values_only(item.expr)) return false;
      }
      projected = true;
      next = o->input;
    } else if (const auto* o = node.get_if<LimitExec>()) {
      if ((o->skip && !reads_values_only(*o->skip)) ||
          (o->limit && !reads_values_only(*o->limit))) {
        return false;
      }
      next = o->input;
    } else if (const auto* o = node.get_if<NodeByPropertyScanExec>()) {
      if (!reads_values_only(o->value)) return false;
      if (!projected) bound.insert(o->var);
      reads_store = true;
      next = o->input;
    } else if (const auto* o = node.get_if<NodeByIdSeekExec>()) {
      if (!reads_values_only(o->ids)) return false;
      if (!projected) bound.insert(o->var);
      reads_store = true;
      next = o->input;
    } else {
      return false;
    }
    if (!next) break;  // a scan or seek that starts from the argument row
    at = *next;
  }
  // Without a store read the plain streaming road serves.
  return reads_store && creates_relationships_only(op.pattern, bound);
}

bool creates_settled_relationships(const PhysicalPlan& plan, const CreateExec& op,
                                   const store::InMemoryGraph& graph) {
  if (graph.has_constraints() || op.pattern.parts.size() != 1) return false;
  const ResolvedPatternPart& part = op.pattern.parts.front();
  const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>();
  if (part.binding || chain == nullptr || chain->chain.size() != 1) return false;
  const ResolvedRel& rel = chain->chain.front().rel;
  if (rel.properties && !reads_values_only(*rel.properties)) return false;
  return create_streams_over_node_reads(plan, op);
}

bool creates_settled_rows(const PhysicalPlan& plan, const CreateExec& op,
                          const store::InMemoryGraph& graph) {
  if (graph.has_constraints()) return false;
  const auto* unwind = op.input < plan.ops.size() ? plan.ops[op.input].get_if<UnwindExec>() : nullptr;
  if (unwind == nullptr || unwind->input >= plan.ops.size() ||
      !plan.ops[unwind->input].is<ArgumentExec>() || op.pattern.parts.size() != 1) {
    return false;
  }
  const ResolvedPatternPart& part = op.pattern.parts.front();
  const auto* node = part.element.get_if<ResolvedPatternElement::Node>();
  // The node's variable is new in the row: the UNWIND variable is the only
  // one the row binds (besides an outer row's, which exec_create checks).
  if (part.binding || node == nullptr || (node->var && *node->var == unwind->alias)) return false;
  if (!node->properties) return true;
  const auto* map = node->properties->get_if<ResolvedExpr::Map>();
  if (map == nullptr) return false;
  for (const auto& [key, value] : map->entries) {
    if (!reads_row_alone(value)) return false;
  }
  return true;
}

RowsResult exec_create(MutableExecutor& ex, const PhysicalPlan& plan, const CreateExec& op,
                       bool keep) {
  if (creates_settled_rows(plan, op, ex.graph()) && !binds_created_var(ex, op)) {
    return create_settled_rows(ex, plan, op, keep);
  }
  if (creates_settled_relationships(plan, op, ex.graph())) {
    if (auto done = create_keyed_load(ex, plan, op, keep)) {
      if (!*done) return std::unexpected(std::move(done->error()));
      return std::vector<Row>{};
    }
    // Every row settled first; an error, of the input or of a row, leaves
    // the graph as it was.
    RelationshipQueue queue(ex, op.pattern.parts.front(), /*settled=*/true, keep);
    auto rows = process_input_rows(ex, plan, op.input, InputRoad::StreamedOverNodeReads, keep,
                                   [&](Row& row) { return queue.push(row); });
    if (!rows) return rows;
    if (auto done = queue.make_settled(); !done) return std::unexpected(std::move(done.error()));
    return rows;
  }
  const bool over_node_reads = create_streams_over_node_reads(plan, op);
  if (over_node_reads && RelationshipQueue::admits(ex, op, keep)) {
    RelationshipQueue queue(ex, op.pattern.parts.front());
    auto rows = process_input_rows(ex, plan, op.input, InputRoad::StreamedOverNodeReads, keep,
                                   [&](Row& row) { return queue.push(row); });
    // The rows after the last run: made also when the input failed, as row
    // by row they would have been before its error.
    auto done = queue.flush();
    if (!rows) return rows;
    if (!done) return std::unexpected(std::move(done.error()));
    return rows;
  }
  const InputRoad road = over_node_reads ? InputRoad::StreamedOverNodeReads
                                         : input_road(plan, op.input);
  return process_input_rows(ex, plan, op.input, road, keep, [&](Row& row) -> WriteResult {
    for (const ResolvedPatternPart& part : op.pattern.parts) {
      if (auto done = ex.apply_create_pattern_part(row, part); !done) return done;
    }
    return {};
  });
}

WriteValue<std::uint64_t> MutableExecutor::materialize_node_pattern(
    Row& row, const std::optional<VarId>& var, const LabelGroups& labels,
    const std::optional<ResolvedExpr>& properties, const NullPropertyRefusal* refuse_null) {
  if (var) {
    if (const ZelkValue* bound = row.get(*var)) {
      if (bound->is_node()) return bound->node_id();
      return std::unexpected(ExecutorError::with_slot_found(
          ExecutorError::Kind::ExpectedNodeForCreate, var->value, bound_var_name(row, *var),
          value_kind(*bound)));
    }
  }
  const EvalContext ctx{graph_, params_};
  store::PropertyMap props;
  if (properties) {
    auto evaluated = eval_properties_expr(*properties, row, ctx, &shared_values_, refuse_null);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    props = std::move(*evaluated);
  }
  std::vector<std::string> names = flatten_label_groups(labels);
  auto violation = defer_existence_
                       ? graph_.check_node_create_deferring_existence(
                             names, props, store::UniquenessCheck::AtStatementEnd)
                       : graph_.check_node_create_against_constraints(names, props);
  if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  auto created = graph_.try_create_node(std::move(names), std::move(props));
  if (!created) {
    if (created.error().refuses_values()) {
      return std::unexpected(write_refusal(created.error()));
    }
    return std::unexpected(ExecutorError(ExecutorError::Kind::NodeCreateFailed));
  }
  const std::uint64_t id = created->id;
  touch(TouchedEntity::Kind::Node, id);
  touch_unique(TouchedEntity::Kind::Node, id);
  if (var) row.insert(*var, ZelkValue::node(id));
  return id;
}

namespace {

// The relationship of one link: the bound one when it joins (start, end) as
// the pattern asks (refused when it does not), else a new one (bound to the
// link's variable).
WriteValue<std::uint64_t> settle_relationship(MutableExecutor& ex, Row& row, const ResolvedRel& rel,
                                              std::uint64_t start, std::uint64_t end,
                                              const NullPropertyRefusal* refuse_null) {
  store::InMemoryGraph& graph = ex.graph();
  if (rel.var) {
    if (const ZelkValue* bound = row.get(*rel.var)) {
      if (!bound->is_relationship()) {
        return std::unexpected(ExecutorError::with_slot_found(
            ExecutorError::Kind::ExpectedRelationshipForCreate, rel.var->value,
            bound_var_name(row, *rel.var), value_kind(*bound)));
      }
      auto ends = graph.relationship_endpoints(bound->rel_id());
      if (ends && ends->first == start && ends->second == end) return bound->rel_id();
      // Only MERGE gets here with a bound relationship (CREATE refuses one
      // when analyzed): it found no match, and a relationship bound before
      // it cannot be made anew.
      return std::unexpected(ExecutorError::with_slot(ExecutorError::Kind::MergeOnBoundRelationship,
                                                      rel.var->value, bound_var_name(row, *rel.var)));
    }
  }
  if (rel.range) {
    return std::unexpected(ExecutorError(ExecutorError::Kind::UnsupportedCreateRelationshipRange));
  }
  if (rel.types.empty() || rel.types.front().empty()) {
    return std::unexpected(ExecutorError(ExecutorError::Kind::MissingRelationshipType));
  }
  const std::string& type = rel.types.front();
  store::PropertyMap props;
  if (rel.properties) {
    auto evaluated = eval_properties_expr(*rel.properties, row, EvalContext{graph, ex.params()},
                                          &ex.shared_values(), refuse_null);
    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
    props = std::move(*evaluated);
  }
  auto violation = ex.defer_existence()
                       ? graph.check_relationship_create_deferring_existence(
                             type, props, store::UniquenessCheck::AtStatementEnd)
                       : graph.check_relationship_create_against_constraints(type, props);
  if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  auto created = graph.create_relationship(start, end, type, std::move(props));
  if (!created) {
    if (created.error().refuses_values()) {
      return std::unexpected(write_refusal(created.error()));
    }
    return std::unexpected(ExecutorError::relationship_create_failed(start, end, type));
  }
  const std::uint64_t id = created->id;
  ex.touch(TouchedEntity::Kind::Relationship, id);
  ex.touch_unique(TouchedEntity::Kind::Relationship, id);
  if (rel.var) row.insert(*rel.var, ZelkValue::relationship(id));
  return id;
}

}  // namespace

WriteResult MutableExecutor::apply_create_pattern_part(Row& row, const ResolvedPatternPart& part,
                                                       bool merging) {
  // The refusal of a Null property value, for the element being made.
  auto node_refusal = [&](const LabelGroups& labels) -> std::optional<NullPropertyRefusal> {
    if (!merging) return std::nullopt;
    return [&labels](std::string_view key) { return merge_null_property_error(labels, key); };
  };
  auto rel_refusal = [&](const ResolvedRel& rel) -> std::optional<NullPropertyRefusal> {
    if (!merging) return std::nullopt;
    return [&rel](std::string_view key) { return merge_null_property_error(rel, key); };
  };
  auto refusal_of = [](const std::optional<NullPropertyRefusal>& refusal) {
    return refusal ? &*refusal : nullptr;
  };
  ZelkPath path;
  if (const auto* single = part.element.get_if<ResolvedPatternElement::Node>()) {
    const auto refusal = node_refusal(single->labels);
    auto id = materialize_node_pattern(row, single->var, single->labels, single->properties,
                                       refusal_of(refusal));
    if (!id) return std::unexpected(std::move(id.error()));
    path.nodes.push_back(*id);
  } else if (const auto* chain = part.element.get_if<ResolvedPatternElement::NodeChain>()) {
    const ResolvedNode& head = chain->head;
    const auto head_refusal = node_refusal(head.labels);
    auto first = materialize_node_pattern(row, head.var, head.labels, head.properties,
                                          refusal_of(head_refusal));
    if (!first) return std::unexpected(std::move(first.error()));
    std::uint64_t prev = *first;
    path.nodes.push_back(prev);
    for (const auto& link : chain->chain) {
      const auto node_refused = node_refusal(link.node.labels);
      auto next = materialize_node_pattern(row, link.node.var, link.node.labels,
                                           link.node.properties, refusal_of(node_refused));
      if (!next) return std::unexpected(std::move(next.error()));
      const bool leftward = link.rel.direction == analyzer::Direction::Left;
      const std::uint64_t start = leftward ? *next : prev;
      const std::uint64_t end = leftward ? prev : *next;
      const auto rel_refused = rel_refusal(link.rel);
      auto rel = settle_relationship(*this, row, link.rel, start, end, refusal_of(rel_refused));
      if (!rel) return std::unexpected(std::move(rel.error()));
      path.rels.push_back(*rel);
      path.nodes.push_back(*next);
      prev = *next;
    }
  } else {
    // A shortest-path element describes no entities to create.
    return {};
  }
  if (part.binding) row.insert(*part.binding, ZelkValue(std::move(path)));
  return {};
}

}  // namespace zelk::executor
