// InMemoryGraph: the index upkeep the mutators call, gathered in one place.
//
// The mutators run, after their own change: the distinct-value statistics,
// the equality index (only while some key of the entity kind is active), then
// the secondary families in a fixed order: TEXT, RANGE, POINT, vector,
// full-text. Each family is checked under the read side of its lock and only
// changed, under the write side, when an index covers the change, so a write
// that concerns no index takes no exclusive lock and copies no registry that
// another graph version shares. Nothing here fails on data: values of a kind
// a family does not hold are passed to it as absent.
#include <unordered_map>
#include <utility>
#include <vector>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "store/graph/graph.hpp"
#include "store/index/graph_index_scan.hpp"
#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

namespace {

std::optional<ZelkPoint> point_of(const PropertyValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const ZelkPoint* p = value->get_if<ZelkPoint>()) return *p;
  return std::nullopt;
}

const ZelkVector* vector_of(const PropertyValue* value) {
  return value == nullptr ? nullptr : value->get_if<ZelkVector>();
}

// Whether a TEXT, RANGE or POINT registry is empty, read without its lock:
// those registries are written only by the graph's exclusive owner (writes,
// registration, drops), never by a read of a shared version, so the owner
// may look without locking. An empty registry needs no check under the lock.
template <class Registry>
bool none_held(const SharedCell<Registry>& cell) noexcept {
  return cell.unlocked().empty();
}

// The check-then-change step of one family: `covers` under the read side;
// when it holds, `change` under the write side (the registry made this
// graph's own first).
template <class Cell, class Covers, class Change>
void family_step(Cell& cell, Covers&& covers, Change&& change) {
  {
    auto registry = cell.read();
    if (!covers(*registry)) return;
  }
  auto registry = cell.write();
  change(*registry);
}

// family_step over records changed one after the other: `covers(registry,
// i)` for each record under the read side until one holds; then, under the
// write side, `change(registry, i)` for that record and every later one it
// holds for, in order. The holder is locked and made this graph's own once.
// With `whole_run`, `change(registry, first)` alone handles that record and
// every later one (checking each itself), so it may treat them as one batch.
template <class Cell, class Covers, class Change>
void family_steps(Cell& cell, std::size_t count, Covers&& covers, Change&& change,
                  bool whole_run = false) {
  std::size_t first = 0;
  {
    auto registry = cell.read();
    while (first < count && !covers(*registry, first)) ++first;
    if (first == count) return;
  }
  auto registry = cell.write();
  change(*registry, first);
  if (whole_run) return;
  for (std::size_t i = first + 1; i < count; ++i) {
    if (covers(*registry, i)) change(*registry, i);
  }
}

}  // namespace

// ---- the equality index ----------------------------------------------------------

bool InMemoryGraph::node_key_indexed(std::string_view key) const {
  return property_indexes_.read()->first.is_active(key);
}

bool InMemoryGraph::relationship_key_indexed(std::string_view key) const {
  return property_indexes_.read()->second.is_active(key);
}

void InMemoryGraph::equality_insert_with_scopes(StoredIndexEntity entity, std::uint64_t id,
                                                std::span<const Name> scopes, Name key,
                                                const PropertyValue& value) {
  auto states = property_indexes_.write();
  if (entity == StoredIndexEntity::Node) {
    states->first.insert_with_scopes(id, scopes, key, value);
  } else {
    for (Name type : scopes) states->second.insert_with_scopes(id, type, key, value);
  }
}

void InMemoryGraph::equality_remove_with_scopes(StoredIndexEntity entity, std::uint64_t id,
                                                std::span<const Name> scopes, Name key,
                                                const PropertyValue& value) {
  auto states = property_indexes_.write();
  if (entity == StoredIndexEntity::Node) {
    states->first.remove_with_scopes(id, scopes, key, value);
  } else {
    for (Name type : scopes) states->second.remove_with_scopes(id, type, key, value);
  }
}

void InMemoryGraph::index_node_scope_properties_if_active(std::uint64_t id, Name scope,
                                                          const PropertyMap& properties) {
  if (active_node_property_indexes_.load(std::memory_order_relaxed) == 0) return;
  if (!property_indexes_.read()->first.has_active()) return;
  property_indexes_.write()->first.index_scope_properties(id, scope, properties);
}

void InMemoryGraph::unindex_node_scope_properties_if_active(std::uint64_t id, Name scope,
                                                            const PropertyMap& properties) {
  if (active_node_property_indexes_.load(std::memory_order_relaxed) == 0) return;
  if (!property_indexes_.read()->first.has_active()) return;
  property_indexes_.write()->first.unindex_scope_properties(id, scope.view(), properties);
}

// ---- secondary families ------------------------------------------------------------

void InMemoryGraph::update_secondary_property(StoredIndexEntity entity,
                                              std::span<const Name> scopes, std::uint64_t id,
                                              Name key, const PropertyValue* previous,
                                              const PropertyValue* value) {
  if (scopes.empty()) return;  // no family indexes entities without a label
  const std::string_view property = key.view();

  // 1. TEXT, when either value is a string (trigrams) or a list (the list
  // holders that CONTAINS membership needs).
  const TextIndexValue old_text = TextIndexValue::of(previous);
  const TextIndexValue new_text = TextIndexValue::of(value);
  if ((old_text.indexed() || new_text.indexed()) && !none_held(text_indexes(entity))) {
    family_step(
        text_indexes(entity),
        [&](const TrigramRegistry& r) { return r.covers_any(scopes, property); },
        [&](TrigramRegistry& r) {
          for (Name label : scopes) r.update(label.view(), property, id, old_text, new_text);
        });
  }

  // 2. RANGE, whatever the values (the index keeps those with a key).
  if ((previous != nullptr || value != nullptr) && !none_held(range_indexes(entity))) {
    family_step(
        range_indexes(entity),
        [&](const SortedPropertyIndex& r) { return r.covers_any(scopes, property); },
        [&](SortedPropertyIndex& r) {
          for (Name label : scopes) r.update(label.view(), property, id, previous, value);
        });
  }

  // 3. POINT, when either value is a point.
  const std::optional<ZelkPoint> old_point = point_of(previous);
  const std::optional<ZelkPoint> new_point = point_of(value);
  if ((old_point || new_point) && !none_held(point_indexes(entity))) {
    family_step(
        point_indexes(entity),
        [&](const PointRegistry& r) { return r.covers_any(scopes, property); },
        [&](PointRegistry& r) {
          for (Name label : scopes) r.update(label.view(), property, id, old_point, new_point);
        });
  }

  // 4. Vector, when either value is a vector: a new vector replaces the
  // entity's entry, anything else takes it out.
  const ZelkVector* new_vector = vector_of(value);
  if (vector_of(previous) != nullptr || new_vector != nullptr) {
    family_step(
        vector_indexes(entity),
        [&](const VectorIndexRegistry& r) {
          for (Name label : scopes) {
            if (r.covers(label.view(), property)) return true;
          }
          return false;
        },
        [&](VectorIndexRegistry& r) {
          for (Name label : scopes) {
            if (new_vector != nullptr) {
              r.insert_for(label.view(), property, id, *new_vector);
            } else {
              r.remove_for(label.view(), property, id);
            }
          }
        });
  }

  // 5. Full-text, while any full-text index is active: the entity's entry
  // is recomputed from its stored state, whatever the values.
  if (active_fulltext_indexes_.load(std::memory_order_relaxed) == 0) return;
  SharedCell<FulltextRegistry>& fulltext = fulltext_indexes(entity);
  if (!fulltext.read()->has_relevant(scopes, key)) return;
  Labels labels;
  std::optional<FulltextEntityState> state;
  if (entity == StoredIndexEntity::Node) {
    if (const Blob* blob = node_blob(id)) {
      labels = stored_labels(*blob);
      index_scan::TextProperties text(StoredNode(*blob, names(), id).props());
      state.emplace(FulltextEntityState{std::span<const Name>(labels.data(), labels.size()),
                                        string_property_term_counts(text.view())});
    }
  } else if (const Blob* blob = rel_blob(id)) {
    labels.push_back(stored_type(*blob));
    index_scan::TextProperties text(StoredRel(*blob, names(), id).props());
    state.emplace(FulltextEntityState{std::span<const Name>(labels.data(), labels.size()),
                                      string_property_term_counts(text.view())});
  }
  family_step(
      fulltext, [&](const FulltextRegistry& r) { return r.has_relevant(scopes, key); },
      [&](FulltextRegistry& r) { r.reindex_relevant(scopes, key, id, state ? &*state : nullptr); });
}

namespace {

// Batches of records from this size up have their range entries collected
// in parts of kCollectPart records, side by side.
constexpr std::size_t kCollectInPartsFrom = 16'384;
constexpr std::size_t kCollectPart = 8'192;

}  // namespace

void InMemoryGraph::insert_created_range_entries(StoredIndexEntity entity, const IndexedRecords& records) {
  // The entries of one (scope, key) pair, in record order. Records of a
  // batch mostly hold the same keys in the same order, so the pair after
  // the last one found is tried first.
  struct Pair {
    Name label;
    Name key;
    bool covered = false;
    std::vector<std::pair<std::uint64_t, const PropertyValue*>> entries;
  };
  struct PairHash {
    std::size_t operator()(const std::pair<Name, Name>& p) const noexcept {
      return static_cast<std::size_t>(p.first.hash() ^ (p.second.hash() * 0x9E3779B97F4A7C15ULL));
    }
  };
  std::vector<Pair> pairs;
  bool any = false;
  {
    auto registry = range_indexes(entity).read();
    if (registry->empty()) return;
    // Collects the pairs of records [begin, end) into `into`, in the order
    // first met, each pair's entries in record order.
    auto collect = [&](std::size_t begin, std::size_t end, std::vector<Pair>& into) {
      std::unordered_map<std::pair<Name, Name>, std::size_t, PairHash> where;
      std::size_t next = 0;
      bool found = false;
      for (std::size_t r = begin; r < end; ++r) {
        const IndexedRecord record = records[r];
        for (const auto& [key, value] : *record.properties) {
          for (Name label : record.scopes) {
            std::size_t at = next;
            if (at >= into.size() || into[at].label != label || into[at].key != key) {
              auto [it, added] = where.try_emplace({label, key}, into.size());
              if (added) into.push_back({label, key, registry->scope(label.view(), key.view()) != nullptr, {}});
              at = it->second;
            }
            next = at + 1 == into.size() ? 0 : at + 1;
            if (!into[at].covered) continue;
            // A covered pair is usually held by every record of the batch.
            if (into[at].entries.empty()) into[at].entries.reserve(end - begin);
            into[at].entries.emplace_back(record.id, &value);
            found = true;
          }
        }
      }
      return found;
    };
    if (records.size() < kCollectInPartsFrom || util::fork_guard::forked_child()) {
      any = collect(0, records.size(), pairs);
    } else {
      // A long batch is collected in parts side by side; each pair's
      // entries are then joined in part order, which is record order.
      const std::size_t n_parts = (records.size() + kCollectPart - 1) / kCollectPart;
      std::vector<std::vector<Pair>> parts(n_parts);
      std::vector<char> found(n_parts, 0);
      tbb::this_task_arena::isolate([&] {
        const util::sanitizer::PoolHandOff hand_off;
        tbb::parallel_for(std::size_t{0}, n_parts, hand_off.task([&](std::size_t p) {
          const std::size_t begin = p * kCollectPart;
          found[p] = collect(begin, std::min(records.size(), begin + kCollectPart), parts[p]) ? 1 : 0;
        }));
      });
      any = std::ranges::find(found, 1) != found.end();
      if (!any) return;
      std::unordered_map<std::pair<Name, Name>, std::size_t, PairHash> where;
      for (std::vector<Pair>& part : parts) {
        for (Pair& pair : part) {
          auto [it, added] = where.try_emplace({pair.label, pair.key}, pairs.size());
          if (added) {
            pairs.push_back({pair.label, pair.key, pair.covered, {}});
            if (pair.covered) pairs.back().entries.reserve(records.size());
          }
          std::vector<std::pair<std::uint64_t, const PropertyValue*>>& entries = pairs[it->second].entries;
          entries.insert(entries.end(), pair.entries.begin(), pair.entries.end());
          std::vector<std::pair<std::uint64_t, const PropertyValue*>>().swap(pair.entries);
        }
      }
    }
  }
  if (!any) return;
  auto registry = range_indexes(entity).write();
  for (const Pair& pair : pairs) {
    if (!pair.entries.empty()) registry->insert_all(pair.label.view(), pair.key.view(), pair.entries);
  }
}

void InMemoryGraph::maintain_record_secondary_indexes(StoredIndexEntity entity, const IndexedRecords& records,
                                                      RecordChange change) {
  // The families of update_secondary_property for every (scope, property)
  // pair of each record, each family checked once per record. The full-text
  // step of that operation is left to the record-level full-text upkeep
  // below, which gives every index the same entry.
  const bool deleting = change == RecordChange::Deleted;
  const std::size_t count = records.size();
  // Calls f(label, key, value) for every pair of record i whose value
  // passes `keep`.
  auto pairs = [&](std::size_t i, auto&& keep, auto&& f) {
    const IndexedRecord record = records[i];
    if (record.scopes.empty()) return;
    for (const auto& [key, value] : *record.properties) {
      if (!keep(value)) continue;
      for (Name label : record.scopes) f(label.view(), key.view(), value);
    }
  };
  auto any_pair = [&](auto&& keep) {
    for (const IndexedRecord record : records) {
      if (record.scopes.empty()) continue;
      for (const auto& entry : *record.properties) {
        if (keep(entry.second)) return true;
      }
    }
    return false;
  };
  auto is_text = [](const PropertyValue& v) { return TextIndexValue::of(&v).indexed(); };
  auto is_point = [](const PropertyValue& v) { return v.get_if<ZelkPoint>() != nullptr; };
  auto is_vector = [](const PropertyValue& v) { return v.get_if<ZelkVector>() != nullptr; };
  auto any_value = [](const PropertyValue&) { return true; };
  auto covered_by = [&](const auto& registry, std::size_t i, auto&& keep) {
    bool covered = false;
    pairs(i, keep, [&](std::string_view label, std::string_view key, const PropertyValue&) {
      covered = covered || registry.scope(label, key) != nullptr;
    });
    return covered;
  };

  // Each family's registry is asked first whether it holds any index: a
  // batch without such values is only known after a walk over every
  // record's properties.
  if (!none_held(text_indexes(entity)) && any_pair(is_text)) {
    family_steps(
        text_indexes(entity), count,
        [&](const TrigramRegistry& r, std::size_t i) { return !r.empty() && covered_by(r, i, is_text); },
        [&](TrigramRegistry& r, std::size_t i) {
          pairs(i, is_text, [&](std::string_view label, std::string_view key, const PropertyValue& v) {
            const TextIndexValue text = TextIndexValue::of(&v);
            r.update(label, key, records[i].id, deleting ? text : TextIndexValue{},
                     deleting ? TextIndexValue{} : text);
          });
        });
  }
  if (!none_held(range_indexes(entity)) && any_pair(any_value) && !deleting && count > 1) {
    insert_created_range_entries(entity, records);
  } else if (!none_held(range_indexes(entity)) && any_pair(any_value)) {
    family_steps(
        range_indexes(entity), count,
        [&](const SortedPropertyIndex& r, std::size_t i) { return !r.empty() && covered_by(r, i, any_value); },
        [&](SortedPropertyIndex& r, std::size_t i) {
          pairs(i, any_value, [&](std::string_view label, std::string_view key, const PropertyValue& v) {
            r.update(label, key, records[i].id, deleting ? &v : nullptr, deleting ? nullptr : &v);
          });
        });
  }
  if (!none_held(point_indexes(entity)) && any_pair(is_point)) {
    family_steps(
        point_indexes(entity), count,
        [&](const PointRegistry& r, std::size_t i) { return !r.empty() && covered_by(r, i, is_point); },
        [&](PointRegistry& r, std::size_t i) {
          pairs(i, is_point, [&](std::string_view label, std::string_view key, const PropertyValue& v) {
            const ZelkPoint p = *v.get_if<ZelkPoint>();
            r.update(label, key, records[i].id, deleting ? std::optional(p) : std::nullopt,
                     deleting ? std::nullopt : std::optional(p));
          });
        });
  }
  if (vector_indexes(entity).read()->size() != 0 && any_pair(is_vector)) {
    family_steps(
        vector_indexes(entity), count,
        [&](const VectorIndexRegistry& r, std::size_t i) {
          bool covered = false;
          pairs(i, is_vector, [&](std::string_view label, std::string_view key, const PropertyValue&) {
            covered = covered || r.covers(label, key);
          });
          return covered;
        },
        [&](VectorIndexRegistry& r, std::size_t first) {
          if (deleting) {
            for (std::size_t i = first; i < count; ++i) {
              pairs(i, is_vector, [&](std::string_view label, std::string_view key, const PropertyValue&) {
                r.remove_for(label, key, records[i].id);
              });
            }
            return;
          }
          // New records: each indexed (label, property) takes its vectors
          // in record order as one batch, which a large batch links on the
          // worker pool.
          struct Batch {
            std::string_view label;
            std::string_view key;
            std::vector<HnswInsertion> items;
          };
          std::vector<Batch> batches;
          for (std::size_t i = first; i < count; ++i) {
            pairs(i, is_vector, [&](std::string_view label, std::string_view key, const PropertyValue& v) {
              if (!r.covers(label, key)) return;
              auto at = std::ranges::find_if(batches, [&](const Batch& b) { return b.label == label && b.key == key; });
              if (at == batches.end()) at = batches.insert(batches.end(), Batch{label, key, {}});
              at->items.push_back({records[i].id, v.get_if<ZelkVector>()});
            });
          }
          for (const Batch& b : batches) r.insert_many_for(b.label, b.key, b.items);
        },
        /*whole_run=*/true);
  }

  // Full-text. The active count is exactly the number of full-text indexes
  // in both registries (raised when a name is filed, lowered when a filed
  // name is removed), so while it is 0 there is nothing to hold the entity.
  if (active_fulltext_indexes_.load(std::memory_order_relaxed) == 0) return;
  SharedCell<FulltextRegistry>& fulltext = fulltext_indexes(entity);
  if (deleting) {
    family_steps(
        fulltext, count, [&](const FulltextRegistry& r, std::size_t i) { return r.holds_entity(records[i].id); },
        [&](FulltextRegistry& r, std::size_t i) { r.remove_entity_everywhere(records[i].id); });
    return;
  }
  family_steps(
      fulltext, count,
      [&](const FulltextRegistry& r, std::size_t i) {
        if (records[i].scopes.empty()) return false;
        index_scan::TextProperties text(*records[i].properties);
        return r.concerns_created(records[i].scopes, text.view(), records[i].id);
      },
      [&](FulltextRegistry& r, std::size_t i) {
        index_scan::TextProperties text(*records[i].properties);
        r.index_created(records[i].scopes, text.view(), records[i].id);
      });
}

void InMemoryGraph::maintain_node_secondary_indexes(const NodeRecord& record, RecordChange change) {
  const IndexedRecord indexed{std::span<const Name>(record.labels.data(), record.labels.size()),
                              record.id, &record.properties};
  maintain_record_secondary_indexes(StoredIndexEntity::Node, std::span<const IndexedRecord>(&indexed, 1), change);
}

void InMemoryGraph::maintain_relationship_secondary_indexes(const RelationshipRecord& record,
                                                            RecordChange change) {
  const IndexedRecord indexed{std::span<const Name>(&record.rel_type, 1), record.id, &record.properties};
  maintain_record_secondary_indexes(StoredIndexEntity::Relationship, std::span<const IndexedRecord>(&indexed, 1),
                                    change);
}

// ---- statistics -----------------------------------------------------------------

void InMemoryGraph::add_indexed_pairs(GraphStats& stats) const {
  auto catalog = index_catalog_.read();
  for (const auto& [name, definition] : catalog->definitions()) {
    if (definition.state != StoredIndexState::Online) continue;
    // Only a named scope holds data (an empty name never becomes one).
    if (!definition.label || definition.label->empty()) continue;
    const bool node = definition.entity == StoredIndexEntity::Node;
    GraphStats::PairSet* set = nullptr;
    switch (definition.kind) {
      case StoredIndexKind::Range:
        set = node ? &stats.node_range_indexed : &stats.relationship_range_indexed;
        break;
      case StoredIndexKind::Text:
        set = node ? &stats.node_text_indexed : &stats.relationship_text_indexed;
        break;
      case StoredIndexKind::Point:
        set = node ? &stats.node_point_indexed : &stats.relationship_point_indexed;
        break;
      case StoredIndexKind::Vector:
        set = node ? &stats.node_vector_indexed : &stats.relationship_vector_indexed;
        break;
      case StoredIndexKind::Lookup:
      case StoredIndexKind::Fulltext:
        break;
    }
    if (set == nullptr) continue;
    // A VECTOR index holds its first property only.
    const std::size_t count =
        definition.kind == StoredIndexKind::Vector ? std::min<std::size_t>(1, definition.properties.size())
                                                   : definition.properties.size();
    for (std::size_t i = 0; i < count; ++i) set->emplace(*definition.label, definition.properties[i]);
  }
}

}  // namespace zelk::store
