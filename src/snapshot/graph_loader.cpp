// GraphLoader: a snapshot body decoded straight into a graph.
#include "snapshot/graph_loader.hpp"

#include <utility>

#include "store/graph/snapshot.hpp"
#include "store/intern.hpp"

namespace zelk::snapshot {

namespace {

// Records handed to the store at a time: enough to keep its loops (and
// their prefetching of relationship ends) running, few enough to be
// nothing beside the graph.
constexpr std::size_t kBatch = 1024;

// Keeps dictionary order, so an id from the body indexes the result directly: label id 2 is
// out[2]. Each name is interned once here rather than once per row.
std::vector<store::Name> interned(const std::vector<std::string>& names) {
  std::vector<store::Name> out;
  out.reserve(names.size());
  for (const std::string& name : names) out.push_back(store::intern(name));
  return out;
}

}  // namespace

bool GraphLoader::begin(PropertyColumns& rows) {
  const ColumnarSnapshot& c = *columns;
  // Has to pass before anything is built: take, push_node and push_relationship index the columns
  // and dictionaries with no bounds checks of their own.
  if (auto ok = c.check_records(rows.kinds, rows.owners); !ok) {
    columns_error_ = std::move(ok.error());
    mode_ = Mode::Discard;
    return true;
  }
  for (std::size_t i = 1; i < rows.kinds.size(); ++i) {
    // Rows must not decrease by kind, then owner; equal neighbours are several properties of one
    // record. Node owners 0, 0, 2 pass, while 2 followed by 1 does not. Building depends on this
    // because records are placed in position order and never revisited.
    const bool grouped = rows.kinds[i - 1] < rows.kinds[i] ||
                         (rows.kinds[i - 1] == rows.kinds[i] && rows.owners[i - 1] <= rows.owners[i]);
    if (!grouped) {
      // Nothing has been moved out of the rows yet, so they are still whole when finish turns the
      // columns into a payload.
      mode_ = Mode::Collect;
      return false;
    }
  }
  store::SnapshotIds ids;
  ids.next_node_id = c.next_node_id;
  ids.next_relationship_id = c.next_relationship_id;
  ids.node_ids = c.node_ids;
  ids.relationship_ids = c.relationship_ids;
  ids.relationship_sources = c.relationship_sources;
  ids.relationship_targets = c.relationship_targets;
  if (auto ok = store::validate_snapshot_ids(ids); !ok) {
    // record_error_ stays false, which makes finish report this ahead of the catalogue check.
    store_error_ = std::move(ok.error());
    mode_ = Mode::Discard;
    return true;
  }
  label_names_ = interned(c.node_label_dictionary);
  type_names_ = interned(c.relationship_types);
  key_names_ = interned(rows.key_dictionary);
  kinds_ = std::move(rows.kinds);
  owners_ = std::move(rows.owners);
  key_ids_ = std::move(rows.key_ids);
  builder_.emplace(c.next_node_id, c.next_relationship_id);
  // Capped by the node count: 300 nodes reserve 300 slots, not 1024.
  node_batch_.reserve(std::min<std::size_t>(kBatch, c.node_ids.size()));
  mode_ = Mode::Build;
  return true;
}

void GraphLoader::take(std::size_t row, store::PropertyValue value) {
  if (mode_ != Mode::Build) return;  // dropped as it goes
  const EntityKind kind = kinds_[row];
  const std::uint64_t owner = owners_[row];
  // As rows are grouped, a change of kind or owner means the previous record is complete.
  if (!pending_ || kind != pending_kind_ || owner != pending_owner_) {
    flush_pending();
    // The flush may have handed over a batch that the store refused; this value is then dropped
    // too.
    if (mode_ != Mode::Build) return;
    pending_ = true;
    pending_kind_ = kind;
    pending_owner_ = owner;
  }
  // A later row for the same key replaces an earlier one, as when the rows
  // are applied to whole records.
  pending_properties_.insert(key_names_[key_ids_[row]], std::move(value));
}

void GraphLoader::end() {
  if (mode_ != Mode::Build) return;
  flush_pending();
  // Does nothing if a relationship with properties already finished the nodes. Otherwise the
  // trailing nodes are placed here, as are all of them when the body has no property rows.
  finish_nodes();
  place_relationships_before(columns->relationship_ids.size());
  flush_relationships();
  // The rows are done with.
  kinds_ = {};
  owners_ = {};
  key_ids_ = {};
}

void GraphLoader::flush_pending() {
  if (!pending_) return;
  pending_ = false;
  // The exchange leaves a fresh empty map for the next owner, so no property carries over from
  // this one.
  store::PropertyMap properties = std::exchange(pending_properties_, store::PropertyMap());
  if (mode_ != Mode::Build) return;
  if (pending_kind_ == EntityKind::Node) {
    // Fills the gap of records without properties: with next_node_ at 3 and owner 5, nodes 3 and 4
    // are placed bare, then node 5 gets its properties.
    place_nodes_before(pending_owner_);
    if (mode_ != Mode::Build) return;
    // The returned reference points into the batch, so the properties are assigned before a flush
    // can clear it.
    push_node(pending_owner_).properties = std::move(properties);
    if (node_batch_.size() >= kBatch) flush_nodes();
  } else {
    finish_nodes();
    place_relationships_before(pending_owner_);
    if (mode_ != Mode::Build) return;
    push_relationship(pending_owner_).properties = std::move(properties);
    if (relationship_batch_.size() >= kBatch) flush_relationships();
  }
}

store::NodeRecord& GraphLoader::push_node(std::uint64_t position) {
  const ColumnarSnapshot& c = *columns;
  store::NodeRecord& node = node_batch_.emplace_back();
  node.id = c.node_ids[position];
  // Offsets delimit half-open ranges: offsets 0, 2, 2 give node 0 the labels at 0 and 1, and node
  // 1 none. The column therefore needs one entry more than there are nodes.
  const std::uint32_t from = c.node_label_offsets[position];
  const std::uint32_t to = c.node_label_offsets[position + 1];
  node.labels.reserve(to - from);
  for (std::uint32_t k = from; k < to; ++k) node.labels.push_back(label_names_[c.node_label_ids[k]]);
  next_node_ = position + 1;
  return node;
}

store::RelationshipRecord& GraphLoader::push_relationship(std::uint64_t position) {
  const ColumnarSnapshot& c = *columns;
  store::RelationshipRecord& rel = relationship_batch_.emplace_back();
  rel.id = c.relationship_ids[position];
  rel.src = c.relationship_sources[position];
  rel.dst = c.relationship_targets[position];
  rel.rel_type = type_names_[c.relationship_type_ids[position]];
  next_relationship_ = position + 1;
  return rel;
}

void GraphLoader::place_nodes_before(std::uint64_t position) {
  // The mode is tested on each turn because a flush inside the loop can stop the build.
  while (next_node_ < position && mode_ == Mode::Build) {
    push_node(next_node_);
    if (node_batch_.size() >= kBatch) flush_nodes();
  }
}

void GraphLoader::place_relationships_before(std::uint64_t position) {
  while (next_relationship_ < position && mode_ == Mode::Build) {
    push_relationship(next_relationship_);
    if (relationship_batch_.size() >= kBatch) flush_relationships();
  }
}

void GraphLoader::finish_nodes() {
  // Runs for each relationship that has properties, but does its work only the first time.
  if (nodes_done_) return;
  place_nodes_before(columns->node_ids.size());
  flush_nodes();
  nodes_done_ = true;
}

void GraphLoader::flush_nodes() {
  if (mode_ == Mode::Build && !node_batch_.empty()) {
    if (auto ok = builder_->add_nodes(node_batch_); !ok) stop(std::move(ok.error()));
  }
  node_batch_.clear();
}

void GraphLoader::flush_relationships() {
  if (mode_ == Mode::Build && !relationship_batch_.empty()) {
    if (auto ok = builder_->add_relationships(relationship_batch_); !ok) stop(std::move(ok.error()));
  }
  relationship_batch_.clear();
}

// Called at most once per load, since flushes skip the store after Discard is set; the first
// refusal is the one kept. The partly built graph is released at once, while the remaining values
// are still being decoded.
void GraphLoader::stop(store::SnapshotError error) {
  store_error_ = std::move(error);
  record_error_ = true;
  mode_ = Mode::Discard;
  builder_.reset();
  node_batch_.clear();
  relationship_batch_.clear();
}

std::expected<void, SnapshotLoadError> GraphLoader::finish(ColumnarSnapshot&& columns,
                                                           store::InMemoryGraph& graph) {
  const auto refused = [](auto error) { return std::unexpected(SnapshotLoadError{std::move(error)}); };
  if (mode_ == Mode::Collect) {
    auto payload = std::move(columns).into_payload();
    if (!payload) return refused(std::move(payload.error()));
    auto loaded = graph.load_snapshot_payload(std::move(*payload));
    if (!loaded) return refused(std::move(loaded.error()));
    return {};
  }
  if (columns_error_) return refused(std::move(*columns_error_));
  // An error from a record waits until the catalogue check below, so if both fail the catalogue's
  // error is reported.
  if (store_error_ && !record_error_) return refused(std::move(*store_error_));
  if (auto ok = store::validate_snapshot_catalog(columns.indexes, columns.constraints); !ok) {
    return refused(std::move(ok.error()));
  }
  if (store_error_) return refused(std::move(*store_error_));
  // Only a load still in Build mode gets here, since Discard always comes with one of the errors
  // returned above; builder_ therefore holds a value.
  auto meta = builder_->finish(columns.indexes, columns.constraints, columns.vector_indexes);
  if (!meta) return refused(std::move(meta.error()));
  // The first step on this path that touches the target graph, so each refusal above leaves it as
  // it was.
  std::move(*builder_).install_into(graph);
  builder_.reset();
  return {};
}

}  // namespace zelk::snapshot
