// InMemoryGraph: index registration and the filling of new indexes from the
// stored data.
//
// Lock discipline: the catalogue's write lock only while the request is
// filed; then population holds at most one index lock at a time and scans
// the graph with no registry lock held (the equality build excepted, which
// keeps the equality lock for both of its walks).
#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <utility>

#include "store/intern.hpp"
#include "store/graph/graph.hpp"
#include "store/index/graph_index_scan.hpp"

namespace zelk::store {

namespace {

// ---- option parsing: absent, mistyped or out-of-range values fall back
// silently to the defaults ------------------------------------------------------

const IndexConfigValue* option(const IndexOptions& options, std::string_view key) {
  // The pointer returned looks into `options` and is valid only as long as that map is; null means
  // that the key is absent.
  auto it = options.find(key);
  return it == options.end() ? nullptr : &it->second;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char can hold
    // for bytes above 127, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::uint64_t positive_integer_option(const IndexOptions& options, std::string_view key,
                                      std::uint64_t fallback) {
  const IndexConfigValue* v = option(options, key);
  if (v == nullptr) return fallback;
  const std::int64_t* i = v->as_integer();
  // The sign is tested before the cast: -1 would otherwise turn into 18446744073709551615. Zero,
  // negative numbers and values of another type give the fallback.
  return i != nullptr && *i > 0 ? static_cast<std::uint64_t>(*i) : fallback;
}

}  // namespace

double point_cell_size_option(const IndexOptions& options) {
  const IndexConfigValue* v = option(options, "cellSize");
  if (v == nullptr) return kDefaultPointCellSize;
  // Integers are tried first, so a cell size written as 5 counts the same as 5.0.
  if (const std::int64_t* i = v->as_integer()) {
    return *i > 0 ? static_cast<double>(*i) : kDefaultPointCellSize;
  }
  if (const double* d = v->as_number()) {
    // Infinity is greater than zero, so the comparison alone would let it through; NaN fails both
    // tests.
    return std::isfinite(*d) && *d > 0 ? *d : kDefaultPointCellSize;
  }
  return kDefaultPointCellSize;
}

// Starts from the defaults of VectorIndexOptions and overwrites only what a usable option names,
// so each later check can be skipped without leaving a field unset.
VectorIndexOptions vector_index_options(const IndexOptions& options) {
  VectorIndexOptions out;
  if (const IndexConfigValue* v = option(options, "vector.similarity_function")) {
    if (const std::string* s = v->as_string()) {
      if (std::optional<VectorSimilarity> parsed = VectorSimilarity::parse(*s)) out.similarity = *parsed;
    }
  }
  if (const IndexConfigValue* v = option(options, "vector.indexProvider")) {
    // Here a string that is not recognised does not keep the default: "HNSW" sets the flag and
    // every other string clears it. Only an absent or non-string value leaves it as it was.
    if (const std::string* s = v->as_string()) out.hnsw = equals_ascii_ci(*s, "hnsw");
  }
  // The field's own default is passed as the fallback, so a bad value writes back what was already
  // there.
  out.params.m = positive_integer_option(options, "vector.hnsw.m", out.params.m);
  out.params.ef_construction =
      positive_integer_option(options, "vector.hnsw.ef_construction", out.params.ef_construction);
  out.params.ef_search = positive_integer_option(options, "vector.hnsw.ef_search", out.params.ef_search);
  if (const IndexConfigValue* v = option(options, "vector.hnsw.quantization")) {
    if (const std::string* s = v->as_string()) {
      if (equals_ascii_ci(*s, "int8")) out.params.quantization = HnswQuantization::Int8;
    }
  }
  if (const IndexConfigValue* v = option(options, "vector.populate.async")) {
    if (const bool* b = v->as_bool()) out.populate_async = *b;
  }
  return out;
}

// ---- registration ---------------------------------------------------------------

std::expected<IndexRegistration, CreateIndexError> InMemoryGraph::register_index_with_recording(
    IndexRequest request, bool if_not_exists, bool record) {
  // Labels and types are stored trimmed of white space; an index names them
  // the same way, or it would cover no record.
  const auto trim_in_place = [](std::string& name) {
    // Trimming only shortens, so an equal size means an unchanged name. `trimmed` looks into
    // `name`; a new string is built from it before the old one is replaced.
    if (const std::string_view trimmed = trim_unicode_white_space(name); trimmed.size() != name.size()) {
      name = std::string(trimmed);
    }
  };
  if (request.label) trim_in_place(*request.label);
  for (std::string& label : request.labels) trim_in_place(label);
  std::expected<IndexRegistration, CreateIndexError> outcome;
  {
    // The guard must end before the index is populated: for a vector index with asynchronous
    // filling, populate_index_data takes this same write lock again to set the state.
    IndexCatalogCell::WriteGuard catalog = index_catalog_write();
    // Writes the filed name into the request, a generated one included.
    outcome = catalog->register_request(request, if_not_exists);
  }
  // An error and a definition that was not newly created both leave here, so neither fills an
  // index nor reaches the recorder.
  if (!outcome || !outcome->created) return outcome;
  populate_index_data(outcome->definition);
  if (record && recorder_) {
    // The request is moved only now, as its last use. It carries the trimmed labels and the filed
    // name, so the event names the index as the catalogue does, even when the name was generated.
    recorder_->record(MutationEvent::CreateIndex{std::move(request), if_not_exists});
  }
  return outcome;
}

namespace {

// The definition's label when it names a scope: present and not empty (an
// empty name would collide with the equality index's unlabelled scope).
std::optional<std::string_view> scope_label(const IndexDefinition& definition) {
  // The view returned looks into the definition, which must outlive it.
  if (!definition.label || definition.label->empty()) return std::nullopt;
  return std::string_view(*definition.label);
}

}  // namespace

// Builds the data behind a filed definition. Range, text and point indexes take the same steps for
// each property: activate the scope under the write lock, scan the graph without it, then lock
// again to fill. Vector and full-text indexes are handed to their own activation methods.
void InMemoryGraph::populate_index_data(const IndexDefinition& definition) {
  const StoredIndexEntity entity = definition.entity;
  const std::optional<std::string_view> label = scope_label(definition);
  switch (definition.kind) {
    case StoredIndexKind::Range:
      for (const std::string& property : definition.properties) {
        if (entity == StoredIndexEntity::Node) {
          // A range index also makes sure of the equality index of each property, even when the
          // definition has no label.
          ensure_node_property_index(property);
        } else {
          ensure_relationship_property_index(property);
        }
        // Goes on to the next property instead of returning, so that the remaining ones still get
        // their equality index.
        if (!label) continue;
        ScopeActivation activation;
        {
          auto registry = range_indexes(entity).write();
          activation = registry->activate_scope(*label, property);
        }
        // Scopes are keyed by label and property, not by index name, so two indexes can share one.
        // Only the call that created the scope scans and fills it.
        if (activation != ScopeActivation::Created) continue;
        std::vector<RangeEntry> entries = index_scan::range_entries(*this, entity, *label, property);
        range_indexes(entity).write()->fill(*label, property, entries);
      }
      return;
    case StoredIndexKind::Text:
      if (!label) return;
      for (const std::string& property : definition.properties) {
        ScopeActivation activation;
        {
          auto registry = text_indexes(entity).write();
          activation = registry->activate_scope(*label, property);
        }
        if (activation != ScopeActivation::Created) continue;
        index_scan::TextFill entries = index_scan::text_entries(*this, entity, *label, property);
        text_indexes(entity).write()->fill(*label, property, entries.strings, entries.list_holders);
      }
      return;
    case StoredIndexKind::Point: {
      if (!label || definition.properties.empty()) return;
      const double cell_size = point_cell_size_option(definition.options);
      for (const std::string& property : definition.properties) {
        ScopeActivation activation;
        {
          auto registry = point_indexes(entity).write();
          activation = registry->activate_scope(*label, property, cell_size);
        }
        if (activation != ScopeActivation::Created) continue;
        std::vector<PointEntry> entries = index_scan::point_entries(*this, entity, *label, property);
        point_indexes(entity).write()->fill(*label, property, entries);
      }
      return;
    }
    // A lookup index has no data to build here; its catalogue entry is all that registration
    // leaves.
    case StoredIndexKind::Lookup:
      return;
    case StoredIndexKind::Vector: {
      // The emptiness test guards front() below, which is undefined on an empty vector. Only the
      // first property is indexed.
      if (!label || definition.properties.empty()) return;
      const VectorIndexOptions options = vector_index_options(definition.options);
      activate_vector_index(entity, definition.name, std::string(*label), definition.properties.front(),
                            options.similarity, options.hnsw, options.params, options.populate_async);
      // Filed Online; the first search fills it and marks it Online again.
      if (options.populate_async) {
        // Marked only after the registry holds the name. A search that met Populating before that
        // would ask for the fill and be told that there is no such index.
        index_catalog_write()->set_state(definition.name, StoredIndexState::Populating);
      }
      return;
    }
    case StoredIndexKind::Fulltext:
      activate_fulltext_index(definition);
      return;
  }
}

// Activates an empty index, scans the graph without a lock, then enters the term counts under a
// second lock. The label and the label list of the definition are joined into one set, and the
// index covers all properties given.
void InMemoryGraph::activate_fulltext_index(const IndexDefinition& definition) {
  const StoredIndexEntity entity = definition.entity;
  std::vector<Name> labels;
  auto add_label = [&](std::string_view label) {
    // Stored labels and types are never empty, so an empty one would match
    // nothing; it is left out rather than kept as a dead scope.
    if (label.empty()) return;
    Name name = intern(label);
    // Interned names are compared, so a label given twice is kept once: label A with the list A, B
    // gives A, B.
    if (std::find(labels.begin(), labels.end(), name) == labels.end()) labels.push_back(name);
  };
  if (definition.label) add_label(*definition.label);
  for (const std::string& label : definition.labels) add_label(label);
  // Without a label left, nothing is activated and the count of active indexes stays as it is.
  if (labels.empty()) return;
  std::vector<Name> properties;
  properties.reserve(definition.properties.size());
  for (const std::string& property : definition.properties) properties.push_back(intern(property));

  {
    auto registry = fulltext_indexes(entity).write();
    // The count rises only when activate reports true, the counterpart of
    // deactivate_fulltext_index, which lowers it only for an index it found.
    if (registry->activate(definition.name, FulltextIndex(labels, properties))) {
      raise_active_fulltext_count();
    }
  }
  std::vector<index_scan::FulltextEntry> entries =
      index_scan::fulltext_entries(*this, entity, labels, properties);
  auto registry = fulltext_indexes(entity).write();
  // The index is looked up again by name, as no lock was held during the scan and it may have been
  // dropped meanwhile. A pointer kept from before the scan could dangle.
  FulltextIndex* index = registry->get_mut(definition.name);
  if (index == nullptr) return;
  for (const index_scan::FulltextEntry& entry : entries) index->reindex_entity(entry.id, entry.counts);
}

void InMemoryGraph::raise_active_fulltext_count() noexcept {
  std::uint64_t n = active_fulltext_indexes_.load(std::memory_order_relaxed);
  // A failed exchange loads the current count into n, so the loop tries again with a fresh value.
  // At the maximum it stops without adding, as one more would wrap to zero and look like no index
  // at all.
  while (n != std::numeric_limits<std::uint64_t>::max() &&
         !active_fulltext_indexes_.compare_exchange_weak(n, n + 1, std::memory_order_relaxed)) {
  }
}

bool InMemoryGraph::lower_active_fulltext_count() noexcept {
  std::uint64_t n = active_fulltext_indexes_.load(std::memory_order_relaxed);
  // Zero is left alone and reported as false: from 1, the first call stores 0 and returns true,
  // the next changes nothing.
  while (n != 0) {
    if (active_fulltext_indexes_.compare_exchange_weak(n, n - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

// ---- the equality index ----------------------------------------------------------

void InMemoryGraph::ensure_node_property_index(std::string_view property) const {
  // A cheap check under the read lock for the usual case. Another thread may build the index
  // between this check and the write lock below, so the result of activate_from_scan, not this
  // test, decides whether the counter moves.
  if (property_indexes_.read()->first.is_active(property)) return;
  const Name key = intern(property);
  auto states = property_indexes_.write();
  std::vector<Name> labels;
  // The build walks the nodes twice under the write lock, so the scan must start over on each call
  // and give the same entries; it makes its own slot iterator for that reason.
  auto scan = [&](PropertyIndexState::ScanSink sink) {
    // A property name without an id is stored on no record, so the walk over all slots is spared
    // and the scan yields nothing.
    if (!property_key_names_.id_of(property)) return;
    for (OccupiedSlotIter at(node_slots_); !at.done(); at.advance()) {
      const StoredNode node(at.blob(), names(), at.id());
      const auto [stored_labels, props] = node.split();
      std::optional<ValueRef> value = props.get(property);
      if (!value) continue;
      // One buffer serves every node. The labels given to the sink are therefore valid only during
      // that call.
      labels.clear();
      LabelNames names_of(stored_labels);
      while (std::optional<Name> name = names_of.next()) labels.push_back(*name);
      sink(at.id(), labels, *value);
    }
  };
  if (states->first.activate_from_scan(StoredIndexEntity::Node, key, scan)) {
    active_node_property_indexes_.fetch_add(1, std::memory_order_relaxed);
  }
}

// Same steps as for nodes, on the second state of the pair and with a counter of its own. Both
// states share one cell, so building either locks out readers of both.
void InMemoryGraph::ensure_relationship_property_index(std::string_view property) const {
  if (property_indexes_.read()->second.is_active(property)) return;
  const Name key = intern(property);
  auto states = property_indexes_.write();
  auto scan = [&](PropertyIndexState::ScanSink sink) {
    if (!property_key_names_.id_of(property)) return;
    for (OccupiedSlotIter at(relationship_slots_); !at.done(); at.advance()) {
      const StoredRel rel(at.blob(), names(), at.id());
      std::optional<ValueRef> value = rel.props().get(property);
      if (!value) continue;
      // Held in a local because the one-element span passed to the sink points at it.
      const Name type = rel.rel_type();
      sink(at.id(), std::span<const Name>(&type, 1), *value);
    }
  };
  if (states->second.activate_from_scan(StoredIndexEntity::Relationship, key, scan)) {
    active_relationship_property_indexes_.fetch_add(1, std::memory_order_relaxed);
  }
}

// ---- vector indexes ---------------------------------------------------------------

void InMemoryGraph::activate_vector_index(StoredIndexEntity entity, std::string name,
                                          std::string label, std::string property,
                                          VectorSimilarity similarity, bool hnsw,
                                          HnswParams params, bool defer) {
  // `name` is moved away in the next statement, while the fill below still needs it.
  const std::string key = name;
  vector_indexes(entity).write()->activate(std::move(name), std::move(label), std::move(property),
                                            similarity, hnsw, params);
  if (defer) return;
  // The write guard of the activation ended with its statement, so the cell can be locked anew.
  // The callback uses the label and property it is given, as the parameters have been moved from.
  vector_indexes(entity).fill_pending(key, [&](std::string_view l, std::string_view p) {
    return collect_vectors(entity, l, p);
  });
}

std::vector<EntityVector> InMemoryGraph::collect_vectors(StoredIndexEntity entity,
                                                         std::string_view label,
                                                         std::string_view property) const {
  return index_scan::vector_entries(*this, entity, label, property);
}

void InMemoryGraph::backfill_vector_index(StoredIndexEntity entity, std::string_view label,
                                          std::string_view property) const {
  // The vectors are collected before the write lock is taken, so searches are not held up by the
  // graph scan.
  std::vector<EntityVector> pairs = collect_vectors(entity, label, property);
  vector_indexes(entity).write()->backfill(label, property, pairs);
}

}  // namespace zelk::store
