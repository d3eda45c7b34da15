// SET and REMOVE: the operators and their items for one row.
//
// Setting a property to Null removes it. SET v = map replaces every property
// of v by the map's non-null entries; SET v += map sets the non-null entries
// and removes the keys mapped to Null, leaving other keys alone. Labels are
// added (SET v:A) or removed (REMOVE v:A) one by one in written order.
// A SET or REMOVE on a node or relationship deleted earlier in the statement
// would change nothing: it is refused, naming the variable it went through.
// Every change is checked against the constraints first; removals wait for
// the statement-end checks when existence checks are deferred, and so does
// uniqueness (the entities a SET changed join the statement-end uniqueness
// checks).
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "executor/write/operators.hpp"
#include "executor/write/write_support.hpp"
#include "store/encoded.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"

namespace zelk::executor {

using namespace compiler;
using analyzer::ResolvedRemoveItem;
using analyzer::ResolvedSetItem;

RowsResult exec_remove(MutableExecutor& ex, const PhysicalPlan& plan, const RemoveExec& op,
                       bool keep) {
  const InputRoad road = input_road(plan, op.input);
  return process_input_rows(ex, plan, op.input, road, keep, [&](Row& row) -> WriteResult {
    for (const ResolvedRemoveItem& item : op.items) {
      if (auto done = ex.apply_remove_item(row, item); !done) return done;
    }
    return {};
  });
}

namespace {

// The node or relationship a SET or REMOVE works on.
struct Entity {
  bool node = true;
  std::uint64_t id = 0;
  TouchedEntity::Kind kind() const noexcept {
    return node ? TouchedEntity::Kind::Node : TouchedEntity::Kind::Relationship;
  }
};

std::optional<Entity> entity_of(const ZelkValue& value) {
  if (value.is_node()) return Entity{true, value.node_id()};
  if (value.is_relationship()) return Entity{false, value.rel_id()};
  return std::nullopt;
}

bool entity_exists(const store::InMemoryGraph& graph, Entity e) {
  return e.node ? graph.node_blob(e.id) != nullptr : graph.rel_blob(e.id) != nullptr;
}

using EntityWrite = ExecutorError::EntityWrite;

// The VarId of a plain variable, which the refusal names; none for any other
// expression.
std::optional<std::uint32_t> slot_of(const ResolvedExpr& expr) noexcept {
  if (const auto* var = expr.get_if<ResolvedExpr::Variable>()) return var->id.value;
  return std::nullopt;
}

// `e` itself, or the refusal of a write to it when the statement deleted it
// earlier (ids are never given out twice, so an entity value that names no
// live record was deleted by this statement).
WriteValue<Entity> live(const store::InMemoryGraph& graph, Entity e,
                        std::optional<std::uint32_t> slot, EntityWrite write,
                        std::string_view key = {}) {
  if (entity_exists(graph, e)) return e;
  return std::unexpected(
      ExecutorError::deleted_entity_write(slot, e.node, write, std::string(key)));
}

// A record below this many bytes takes a property change at once: its
// rewrite costs less than gathering the change. A larger one gathers the
// changes of a run and is rewritten once for all of them.
constexpr std::size_t kGatherFrom = 1024;
// A SET v += map of at most this many entries on a small record makes them
// one by one.
constexpr std::size_t kFewChanges = 8;

std::size_t record_size(const store::InMemoryGraph& graph, Entity e) {
  const store::Blob* blob = e.node ? graph.node_blob(e.id) : graph.rel_blob(e.id);
  return blob != nullptr ? blob->size() : 0;
}

// Property changes of one entity gathered in order and handed to the store
// together, which rewrites the record once for all of them. Until then a
// property read of the entity answers from the changes (the last of its
// key), so an item that reads an earlier one's write makes nothing early.
class ChangeBatch final : public HeldProperties {
 public:
  ChangeBatch(store::InMemoryGraph& graph, Entity e) : graph_(graph), e_(e) {}
  ChangeBatch(const ChangeBatch&) = delete;
  ChangeBatch& operator=(const ChangeBatch&) = delete;

  Entity entity() const noexcept { return e_; }
  bool holds() const noexcept { return !changes_.empty(); }
  bool on(Entity e) const noexcept { return e_.node == e.node && e_.id == e.id; }
  // Gathers for `e` from now on; only when nothing is held.
  void start(Entity e) noexcept { e_ = e; }

  void set(store::Name key, store::PropertyValue value) { add(key, std::move(value)); }
  void remove(store::Name key) { add(key, std::nullopt); }
  void reserve(std::size_t n) { changes_.reserve(n); }

  Found find(const ZelkValue& entity, std::string_view key) const noexcept override {
    if (changes_.empty()) return {};
    const auto e = entity_of(entity);
    if (!e || !on(*e)) return {};
    const auto at = last_.find(key);
    if (at != last_.end()) {
      const std::optional<store::PropertyValue>& value = changes_[at->second].value;
      return {true, value ? &*value : nullptr};
    }
    // A key the batch does not hold reads the record, which stays as it
    // is while the batch holds changes. The record is large (or there
    // would be no batch), so from the second such read on the reads go
    // through a table of its properties made once, not a walk of the
    // record each.
    if (!stored_made_ && ++stored_misses_ < 2) return {};
    if (!stored_made_ && !make_stored()) return {};
    const auto found = stored_.find(key);
    return {true, found != stored_.end() ? &found->second : nullptr};
  }

  // Makes the changes gathered so far.
  WriteResult flush() {
    if (changes_.empty()) return {};
    auto done = e_.node ? graph_.change_node_properties(e_.id, changes_)
                        : graph_.change_relationship_properties(e_.id, changes_);
    changes_.clear();
    last_.clear();
    stored_.clear();
    stored_made_ = false;
    stored_misses_ = 0;
    if (done.refused) return std::unexpected(write_refusal(*done.refused));
    return {};
  }

  // Makes the changes gathered so far before a check of `key` that reads
  // the record (one a constraint listing the key makes).
  WriteResult flush_before_check(std::string_view key) {
    const store::StoredIndexEntity entity =
        e_.node ? store::StoredIndexEntity::Node : store::StoredIndexEntity::Relationship;
    if (changes_.empty() || !graph_.constraint_lists_key(entity, key)) return {};
    return flush();
  }

 private:
  void add(store::Name name, std::optional<store::PropertyValue> value) {
    last_.insert_or_assign(name.view(), changes_.size());
    changes_.push_back({name, std::move(value)});
  }

  // The table of the record's properties; false (and reads go to the
  // store) when memory for it runs out.
  bool make_stored() const noexcept {
    try {
      const store::Blob* blob = e_.node ? graph_.node_blob(e_.id) : graph_.rel_blob(e_.id);
      if (blob == nullptr) return false;
      const store::StoredProps props = e_.node ? store::StoredNode(blob->bytes(), graph_.names(), e_.id).props()
                                               : store::StoredRel(*blob, graph_.names(), e_.id).props();
      store::StoredPropsIter it(props);
      stored_.reserve(static_cast<std::size_t>(it.left()));
      while (auto entry = it.next()) stored_.emplace(entry->first.view(), entry->second.to_owned());
      stored_made_ = true;
      return true;
    } catch (const std::bad_alloc&) {
      stored_.clear();
      return false;
    }
  }

  store::InMemoryGraph& graph_;
  Entity e_;
  std::vector<store::InMemoryGraph::PropertyChange> changes_;
  // Each key's last change, by the interned key's text (which lives as long
  // as the process).
  std::unordered_map<std::string_view, std::size_t> last_;
  // The record's properties by key, once reads of keys the batch does not
  // hold have asked for them.
  mutable std::unordered_map<std::string_view, store::PropertyValue> stored_;
  mutable bool stored_made_ = false;
  mutable std::uint32_t stored_misses_ = 0;
};

// The live entity whose property a SET or REMOVE item names: its base
// evaluated, refused with `invalid` unless a node or a relationship.
WriteValue<Entity> property_entity(const store::InMemoryGraph& graph, const Row& row,
                                   const EvalContext& ctx, const ResolvedExpr::Property& target,
                                   ExecutorError::Kind invalid, EntityWrite write) {
  // A plain variable (the usual base) is read from its slot in place; an
  // empty slot reads Null, as evaluating it would.
  if (const std::optional<std::uint32_t> slot = slot_of(*target.expr)) {
    static const ZelkValue kNull;
    const ZelkValue* v = row.get(VarId{*slot});
    const ZelkValue& base = v != nullptr ? *v : kNull;
    auto e = entity_of(base);
    if (!e) return std::unexpected(ExecutorError::with_found(invalid, value_kind(base)));
    return live(graph, *e, slot, write, target.property);
  }
  auto base = eval_checked(*target.expr, row, ctx);
  if (!base) return std::unexpected(std::move(base.error()));
  auto e = entity_of(*base);
  if (!e) return std::unexpected(ExecutorError::with_found(invalid, value_kind(*base)));
  return live(graph, *e, std::nullopt, write, target.property);
}

// Removes one property: at once (the entity joins the statement-end checks)
// when existence checks are deferred, else after the removal check. With a
// batch the removal joins it.
WriteResult remove_property(MutableExecutor& ex, Entity e, store::Name key,
                            ChangeBatch* batch = nullptr) {
  store::InMemoryGraph& graph = ex.graph();
  if (!ex.defer_existence()) {
    if (batch != nullptr) {
      if (auto done = batch->flush_before_check(key.view()); !done) return done;
    }
    auto violation = e.node ? graph.check_node_remove_property_against_constraints(e.id, key.view())
                            : graph.check_relationship_remove_property_against_constraints(e.id, key.view());
    if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  }
  if (batch != nullptr) {
    batch->remove(key);
  } else if (e.node) {
    graph.remove_node_property(e.id, key.view());
  } else {
    graph.remove_relationship_property(e.id, key.view());
  }
  ex.touch(e.kind(), e.id);
  return {};
}

// Sets one property to a stored value after the set check; with a batch the
// change joins it.
WriteResult set_property(MutableExecutor& ex, Entity e, store::Name key,
                         store::PropertyValue value, ChangeBatch* batch) {
  store::InMemoryGraph& graph = ex.graph();
  const store::UniquenessCheck uniqueness = ex.defer_existence()
                                                ? store::UniquenessCheck::AtStatementEnd
                                                : store::UniquenessCheck::AtWrite;
  if (batch != nullptr) {
    if (auto done = batch->flush_before_check(key.view()); !done) return done;
  }
  auto violation =
      e.node ? graph.check_node_set_property_against_constraints(e.id, key.view(), value, uniqueness)
             : graph.check_relationship_set_property_against_constraints(e.id, key.view(), value,
                                                                         uniqueness);
  if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  if (batch != nullptr) {
    batch->set(key, std::move(value));
  } else {
    auto written = e.node ? graph.set_node_property(e.id, key, std::move(value))
                          : graph.set_relationship_property(e.id, key, std::move(value));
    if (!written) return std::unexpected(write_refusal(written.error()));
  }
  ex.touch_unique(e.kind(), e.id, key.view());
  return {};
}

// Null removes the property; any other value is converted and set (its
// stored form shared with other rows where the statement keeps it:
// stored_form).
WriteResult assign_property(MutableExecutor& ex, Entity e, store::Name key,
                            const ResolvedExpr& expr, ZelkValue value, ChangeBatch* batch) {
  auto stored = stored_form(expr, std::move(value), key.view(), &ex.shared_values());
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (stored->is_null()) return remove_property(ex, e, key, batch);
  return set_property(ex, e, key, std::move(*stored), batch);
}

// The entity a SET v = / v += / v:Label item names.
WriteValue<const ZelkValue*> bound_value(const Row& row, VarId var, ExecutorError::Kind unbound) {
  const ZelkValue* v = row.get(var);
  if (v == nullptr) {
    return std::unexpected(ExecutorError::with_slot(unbound, var.value, analyzer::debug_text(var)));
  }
  return v;
}

// The live entity a SET v = map or v += map names.
WriteValue<Entity> set_entity(const store::InMemoryGraph& graph, const Row& row, VarId var) {
  auto v = bound_value(row, var, ExecutorError::Kind::UnboundVariableForSet);
  if (!v) return std::unexpected(std::move(v.error()));
  auto e = entity_of(**v);
  if (!e) {
    return std::unexpected(
        ExecutorError::with_found(ExecutorError::Kind::InvalidSetTarget, value_kind(**v)));
  }
  return live(graph, *e, var.value, EntityWrite::SetProperties);
}

// SET v = map (v live): every current property removed, then the new ones
// set, in one rewrite of the record.
WriteResult replace_properties(MutableExecutor& ex, Entity e, const PropertyChanges& entries) {
  store::InMemoryGraph& graph = ex.graph();
  store::PropertyMap::Entries kept;
  kept.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    if (value) kept.emplace_back(store::intern(key), *value);
  }
  store::PropertyMap props = store::PropertyMap::from_entries(std::move(kept));
  std::optional<std::string> violation;
  if (ex.defer_existence()) {
    violation = e.node ? graph.check_node_replace_properties_deferring_existence(
                             e.id, props, store::UniquenessCheck::AtStatementEnd)
                       : graph.check_relationship_replace_properties_deferring_existence(
                             e.id, props, store::UniquenessCheck::AtStatementEnd);
  } else {
    violation = e.node ? graph.check_node_replace_properties_against_constraints(e.id, props)
                       : graph.check_relationship_replace_properties_against_constraints(e.id, props);
  }
  if (violation) return std::unexpected(constraint_error(std::move(*violation)));
  std::vector<store::Name> old_keys;
  if (e.node) {
    old_keys = *graph.with_node(e.id, [](const store::NodeRef& n) { return n.properties().keys(); });
  } else {
    old_keys = graph.rel_at(e.id)->properties().keys();
  }
  ChangeBatch batch(graph, e);
  batch.reserve(old_keys.size() + props.size());
  for (const store::Name& key : old_keys) batch.remove(key);
  for (const auto& [key, value] : props) batch.set(key, value);
  if (auto done = batch.flush(); !done) return done;
  ex.touch(e.kind(), e.id);
  ex.touch_unique(e.kind(), e.id);
  return {};
}

// SET v += map: each entry set (or removed, for Null) after its own check,
// in key order. A check that reads the record (one a constraint listing
// the key makes) sees every change before it made.
WriteResult merge_properties(MutableExecutor& ex, Entity e, PropertyChanges& changes) {
  // A few changes to a small record are made one by one: each rewrite
  // costs less than gathering them.
  if (changes.size() <= kFewChanges && record_size(ex.graph(), e) < kGatherFrom) {
    for (auto& [key, value] : changes) {
      const store::Name name = store::intern(key);
      WriteResult done = value ? set_property(ex, e, name, std::move(*value), nullptr)
                               : remove_property(ex, e, name);
      if (!done) return done;
    }
    return {};
  }
  ChangeBatch batch(ex.graph(), e);
  batch.reserve(changes.size());
  for (auto& [key, value] : changes) {
    const store::Name name = store::intern(key);
    WriteResult done = value ? set_property(ex, e, name, std::move(*value), &batch)
                             : remove_property(ex, e, name, &batch);
    if (!done) {
      // A failed check ends the item; the changes before it stay made.
      if (auto made = batch.flush(); !made) return made;
      return done;
    }
  }
  return batch.flush();
}

// SET v = map, SET v += map and SET v:Label for one row, at once.
WriteResult apply_entity_item(MutableExecutor& ex, Row& row, const ResolvedSetItem& item) {
  store::InMemoryGraph& graph = ex.graph();
  const EvalContext ctx{graph, ex.params()};
  if (const auto* set = item.get_if<ResolvedSetItem::SetVariable>()) {
    auto e = set_entity(graph, row, set->variable);
    if (!e) return std::unexpected(std::move(e.error()));
    auto entries = eval_set_map(set->value, row, ctx, ex.shared_values());
    if (!entries) return std::unexpected(std::move(entries.error()));
    return replace_properties(ex, *e, *entries);
  }
  if (const auto* set = item.get_if<ResolvedSetItem::MutateVariable>()) {
    auto e = set_entity(graph, row, set->variable);
    if (!e) return std::unexpected(std::move(e.error()));
    // Every value is converted before the first change, so a value that
    // cannot be stored leaves the entity as it was.
    auto changes = eval_set_map(set->value, row, ctx, ex.shared_values());
    if (!changes) return std::unexpected(std::move(changes.error()));
    return merge_properties(ex, *e, *changes);
  }
  const auto& set = *item.get_if<ResolvedSetItem::SetLabels>();
  auto v = bound_value(row, set.variable, ExecutorError::Kind::UnboundVariableForSet);
  if (!v) return std::unexpected(std::move(v.error()));
  if (!(*v)->is_node()) {
    return std::unexpected(
        ExecutorError::with_found(ExecutorError::Kind::ExpectedNodeForSetLabels, value_kind(**v)));
  }
  auto node =
      live(graph, Entity{true, (*v)->node_id()}, set.variable.value, EntityWrite::AddLabels);
  if (!node) return std::unexpected(std::move(node.error()));
  const std::uint64_t id = node->id;
  // Each label is checked at its turn; the store adds those that passed
  // together, in one rewrite of the node. A label's check reads the node's
  // properties, which the labels before it do not change.
  std::vector<std::string_view> passed;
  passed.reserve(set.labels.size());
  for (const std::string& label : set.labels) {
    auto violation = ex.defer_existence()
                         ? graph.check_node_add_label_deferring_existence(
                               id, label, store::UniquenessCheck::AtStatementEnd)
                         : graph.check_node_add_label_against_constraints(id, label);
    if (violation) {
      graph.add_node_labels(id, passed);
      return std::unexpected(constraint_error(std::move(*violation)));
    }
    passed.push_back(label);
  }
  graph.add_node_labels(id, passed);
  ex.touch(TouchedEntity::Kind::Node, id);
  ex.touch_unique(TouchedEntity::Kind::Node, id);
  return {};
}

// The value of a SET item: nothing (Null) for a value the statement keeps,
// which evaluated without an error before and gives what it gave.
WriteValue<ZelkValue> item_value(MutableExecutor& ex, const ResolvedExpr& expr, const Row& row,
                                 const EvalContext& ctx) {
  if (ex.shared_values().value(expr) != nullptr) return ZelkValue();
  return eval_checked(expr, row, ctx);
}

// The property items of a run (the items of one SET, or of the SET
// clauses over one row) that write to one entity one after the other: on
// a small record each is made at once, as its rewrite is cheap; on a
// large one they are gathered into one batch, which the store makes in
// one rewrite of the record, so n such items cost O(n), not n rewrites of
// a growing record. While the batch holds changes an item's property
// reads answer from it; the batch is made first before an item that
// reads the store any other way, before a map or label item, an item on
// another entity or a check that reads the record, and at the end. So
// every item sees the writes of the items before it, and the store
// records the same events in the same order as item by item.
class SetItemRun {
 public:
  explicit SetItemRun(MutableExecutor& ex) noexcept : ex_(ex) {}

  WriteResult apply(Row& row, const ResolvedSetItem& item) {
    const auto* set = item.get_if<ResolvedSetItem::SetProperty>();
    if (set == nullptr) {
      if (auto done = flush(); !done) return done;
      return apply_entity_item(ex_, row, item);
    }
    const auto* target = set->target.get_if<ResolvedExpr::Property>();
    if (holds() && (target == nullptr || !reads_values_only(set->value) ||
                           !reads_values_only(*target->expr))) {
      if (auto done = flush(); !done) return done;
    }
    store::InMemoryGraph& graph = ex_.graph();
    const EvalContext ctx{graph, ex_.params(), nullptr, holds() ? &*batch_ : nullptr};
    auto value = item_value(ex_, set->value, row, ctx);
    if (!value) return std::unexpected(std::move(value.error()));
    if (target == nullptr) {
      return std::unexpected(ExecutorError(ExecutorError::Kind::UnsupportedSetTarget));
    }
    auto entity = property_entity(graph, row, ctx, *target, ExecutorError::Kind::InvalidSetTarget,
                                  EntityWrite::SetProperty);
    if (!entity) return std::unexpected(std::move(entity.error()));
    if (holds() && !batch_->on(*entity)) {
      if (auto done = flush(); !done) return done;
    }
    if (!holds()) {
      if (record_size(graph, *entity) < kGatherFrom) {
        return assign_property(ex_, *entity, ex_.plan_key(target->property), set->value, std::move(*value),
                               nullptr);
      }
      if (batch_) {
        batch_->start(*entity);
      } else {
        batch_.emplace(graph, *entity);
      }
    }
    return assign_property(ex_, *entity, ex_.plan_key(target->property), set->value, std::move(*value),
                           &*batch_);
  }

  // Makes what the run holds back; the outcome of the run is `done` unless
  // an earlier item's write is refused, which wins as it would have item by
  // item.
  WriteResult finish(WriteResult done = {}) {
    if (auto made = flush(); !made) return made;
    return done;
  }

 private:
  bool holds() const noexcept { return batch_ && batch_->holds(); }
  WriteResult flush() { return batch_ ? batch_->flush() : WriteResult{}; }

  MutableExecutor& ex_;
  // Made at the first item that gathers (a small record never does).
  std::optional<ChangeBatch> batch_;
};

// One SET item that no other item shares a run with: a property item is
// written at once, whatever the size of the record (one rewrite either way).
WriteResult apply_lone_set_item(MutableExecutor& ex, Row& row, const ResolvedSetItem& item) {
  const auto* set = item.get_if<ResolvedSetItem::SetProperty>();
  if (set == nullptr) return apply_entity_item(ex, row, item);
  store::InMemoryGraph& graph = ex.graph();
  const EvalContext ctx{graph, ex.params()};
  auto value = item_value(ex, set->value, row, ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* target = set->target.get_if<ResolvedExpr::Property>();
  if (target == nullptr) return std::unexpected(ExecutorError(ExecutorError::Kind::UnsupportedSetTarget));
  auto entity = property_entity(graph, row, ctx, *target, ExecutorError::Kind::InvalidSetTarget,
                                EntityWrite::SetProperty);
  if (!entity) return std::unexpected(std::move(entity.error()));
  return assign_property(ex, *entity, ex.plan_key(target->property), set->value, std::move(*value), nullptr);
}

}  // namespace

WriteResult MutableExecutor::apply_set_item(Row& row, const ResolvedSetItem& item) {
  SetItemRun run(*this);
  return run.finish(run.apply(row, item));
}

WriteResult MutableExecutor::apply_set_items(Row& row, std::span<const ResolvedSetItem> items) {
  // A lone item has no other to gather with: it is written at once.
  if (items.size() == 1) return apply_lone_set_item(*this, row, items.front());
  SetItemRun run(*this);
  WriteResult done;
  for (auto item = items.begin(); done && item != items.end(); ++item) done = run.apply(row, *item);
  return run.finish(std::move(done));
}

RowsResult exec_set(MutableExecutor& ex, const PhysicalPlan& plan, const SetExec& op, bool keep) {
  // The SET operators stacked on this one's input, this one first: the
  // clauses of `SET ... SET ...`. Unprofiled, the chain runs here.
  std::vector<const SetExec*> chain{&op};
  if (current_collector() == nullptr) {
    while (chain.back()->input < plan.ops.size()) {
      const auto* below = plan.ops[chain.back()->input].get_if<SetExec>();
      if (below == nullptr) break;
      chain.push_back(below);
    }
  }
  const SetExec& lowest = *chain.back();
  const InputRoad road = input_road(plan, lowest.input);
  auto rows = process_input_rows(ex, plan, lowest.input, road, keep || chain.size() > 1, [&](Row& row) {
    return ex.apply_set_items(row, lowest.items);
  });
  if (!rows || chain.size() == 1) return rows;
  chain.pop_back();
  // Each clause runs over every row before the next one starts, as when
  // every operator materializes its input. One row sees the same writes
  // whether the clauses are applied clause by clause or all together, so
  // there the items of every clause form one run, whose writes to one
  // entity are made in one batch.
  if (rows->size() == 1) {
    SetItemRun run(ex);
    WriteResult done;
    for (auto clause = chain.rbegin(); done && clause != chain.rend(); ++clause) {
      done = row_tick();
      for (auto item = (*clause)->items.begin(); done && item != (*clause)->items.end(); ++item) {
        done = run.apply(rows->front(), *item);
      }
    }
    if (auto finished = run.finish(std::move(done)); !finished) {
      return std::unexpected(std::move(finished.error()));
    }
  } else {
    for (auto clause = chain.rbegin(); clause != chain.rend(); ++clause) {
      for (Row& row : *rows) {
        if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
        if (auto done = ex.apply_set_items(row, (*clause)->items); !done) {
          return std::unexpected(std::move(done.error()));
        }
      }
    }
  }
  if (!keep) rows->clear();
  return rows;
}

WriteResult MutableExecutor::apply_remove_item(Row& row, const ResolvedRemoveItem& item) {
  if (const auto* labels = item.get_if<ResolvedRemoveItem::Labels>()) {
    auto v = bound_value(row, labels->variable, ExecutorError::Kind::UnboundVariableForRemove);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!(*v)->is_node()) {
      return std::unexpected(ExecutorError::with_found(
          ExecutorError::Kind::ExpectedNodeForRemoveLabels, value_kind(**v)));
    }
    const std::vector<std::string_view> names(labels->labels.begin(), labels->labels.end());
    auto node = live(graph_, Entity{true, (*v)->node_id()}, labels->variable.value,
                     EntityWrite::RemoveLabels);
    if (!node) return std::unexpected(std::move(node.error()));
    graph_.remove_node_labels(node->id, names);
    return {};
  }
  const auto& remove = *item.get_if<ResolvedRemoveItem::Property>();
  const auto* target = remove.expr.get_if<ResolvedExpr::Property>();
  if (target == nullptr) {
    return std::unexpected(ExecutorError(ExecutorError::Kind::UnsupportedRemoveTarget));
  }
  auto entity = property_entity(graph_, row, EvalContext{graph_, params_}, *target,
                                ExecutorError::Kind::InvalidRemoveTarget, EntityWrite::RemoveProperty);
  if (!entity) return std::unexpected(std::move(entity.error()));
  return remove_property(*this, *entity, plan_key(target->property));
}

}  // namespace zelk::executor
