// ColumnarSnapshot: columns from a payload and back, and the body's wire
// form of versions 2 to 5.
#include "snapshot/columnar.hpp"

#include <new>
#include <stdexcept>
#include <unordered_map>

#include "snapshot/vector_section.hpp"
#include "store/intern.hpp"
#include "store/schema_codec.hpp"

namespace zelk::snapshot {

namespace {

using store::Name;
using store::NodeRecord;
using store::RelationshipRecord;
using store::SnapshotPayload;

// Failures in building or writing the columns take this codec error, memory failures included. The
// load side differs: there a lack of memory becomes an Io error, so that it is not mistaken for a
// malformed body.
SnapshotCodecError encode_error(std::string message) {
  return SnapshotCodecError::encode(std::move(message));
}

SnapshotCodecError decode_error(std::string message) {
  return SnapshotCodecError::decode(std::move(message));
}

// What the memory a load needs could not be had: an Io error of kind
// OutOfMemory, which the facade reports as such.
SnapshotCodecError load_out_of_memory() {
  // The text equals kLoadOutOfMemory in codec.hpp but is spelled out here, so a change to one has
  // to be made to the other.
  return SnapshotCodecError::io(
      util::IoError::make(util::IoErrorKind::OutOfMemory, "snapshot load ran out of memory"));
}

// Reserves room for n items; false when the memory cannot be had.
template <class T>
bool try_reserve(std::vector<T>& v, std::size_t n) {
  // Two exceptions mean the same to the caller: bad_alloc when the allocator refuses, and
  // length_error when n is beyond the vector's max_size and no allocation is even tried.
  try {
    v.reserve(n);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}

// Ids of interned names in first-appearance order.
class NameDictionary {
 public:
  // The vector is held by reference and filled as ids are handed out, so it must outlive this
  // object. It should start out empty: names already in it are not in `ids_` and would be added a
  // second time.
  explicit NameDictionary(std::vector<std::string>& dictionary) : dictionary_(dictionary) {}

  // Nothing when the dictionary already holds 2^32 names.
  std::optional<std::uint32_t> id(Name name) {
    // An id is the name's index in the dictionary. The names A, B, A get 0, 1, 0, and the
    // dictionary ends as A, B.
    const auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    // The largest id given is 2^32 - 1. Without this check the cast below would wrap, and a new
    // name would share the id of an old one.
    if (dictionary_.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(dictionary_.size());
    dictionary_.push_back(name.str());
    ids_.emplace(name, id);
    return id;
  }

 private:
  std::vector<std::string>& dictionary_;
  std::unordered_map<Name, std::uint32_t> ids_;
};

// Builds the columns for both from_payload overloads. An lvalue argument deduces Payload as a
// reference, so kMove is false and values are copied; an rvalue gives a plain type and values are
// moved. `payload` is itself an lvalue in here, so each move has to be spelled out. The guarded
// reserves return their own errors, while a bad_alloc from elsewhere passes up to from_payload.
template <class Payload>
CodecResult<ColumnarSnapshot> columns_of(Payload&& payload) {
  constexpr bool kMove = !std::is_lvalue_reference_v<Payload>;
  ColumnarSnapshot out;
  auto& nodes = payload.nodes;
  auto& rels = payload.relationships;

  // A first pass over the nodes counts the labels, so that the id column is reserved once and a
  // total that does not fit is refused before anything is allocated.
  std::size_t label_total = 0;
  for (const NodeRecord& node : nodes) {
    if (__builtin_add_overflow(label_total, node.labels.size(), &label_total)) {
      return std::unexpected(encode_error("node label count overflows usize"));
    }
  }
  // The maximum size is ruled out first because the `+ 1` would wrap to 0 and reserve nothing.
  if (nodes.size() == std::numeric_limits<std::size_t>::max() ||
      !try_reserve(out.node_label_offsets, nodes.size() + 1)) {
    return std::unexpected(encode_error("node label offsets are too large to allocate"));
  }
  if (!try_reserve(out.node_label_ids, label_total)) {
    return std::unexpected(encode_error("node labels are too large to allocate"));
  }
  // The leading zero gives node 0 its start, and each node then appends its end. Nodes with 2, 0
  // and 1 labels give the offsets 0, 2, 2, 3, one more entry than there are nodes.
  out.node_label_offsets.push_back(0);
  NameDictionary labels(out.node_label_dictionary);
  for (const NodeRecord& node : nodes) {
    for (const Name& label : node.labels) {
      const auto id = labels.id(label);
      if (!id) return std::unexpected(encode_error("string dictionary too large"));
      out.node_label_ids.push_back(*id);
    }
    // Offsets are stored as u32, so the running total is checked after each node, before the cast
    // below could cut it short.
    if (out.node_label_ids.size() >= (std::uint64_t{1} << 32)) {
      return std::unexpected(encode_error("node label offset exceeds u32 range"));
    }
    out.node_label_offsets.push_back(static_cast<std::uint32_t>(out.node_label_ids.size()));
  }

  if (!try_reserve(out.relationship_type_ids, rels.size())) {
    return std::unexpected(encode_error("relationship type ids are too large to allocate"));
  }
  NameDictionary types(out.relationship_types);
  for (const RelationshipRecord& rel : rels) {
    const auto id = types.id(rel.rel_type);
    if (!id) return std::unexpected(encode_error("relationship type dictionary too large"));
    out.relationship_type_ids.push_back(*id);
  }

  std::size_t property_total = 0;
  for (const NodeRecord& node : nodes) property_total += node.properties.size();
  for (const RelationshipRecord& rel : rels) property_total += rel.properties.size();
  out.properties.reserve(property_total);
  // Rows name their owner by position in the node or relationship list, not by its stored id.
  // into_payload uses the same number as an index, so the id columns below must keep this record
  // order.
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    CodecResult<void> ok;
    if constexpr (kMove) {
      // Only the property map is taken out of the record. Its id, and the ends of a relationship,
      // are still read further down.
      ok = out.properties.push_entity(EntityKind::Node, i, std::move(nodes[i].properties));
    } else {
      ok = out.properties.push_entity(EntityKind::Node, i, nodes[i].properties);
    }
    if (!ok) return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < rels.size(); ++i) {
    CodecResult<void> ok;
    if constexpr (kMove) {
      ok = out.properties.push_entity(EntityKind::Relationship, i, std::move(rels[i].properties));
    } else {
      ok = out.properties.push_entity(EntityKind::Relationship, i, rels[i].properties);
    }
    if (!ok) return std::unexpected(ok.error());
  }

  out.node_ids.reserve(nodes.size());
  for (const NodeRecord& node : nodes) out.node_ids.push_back(node.id);
  out.relationship_ids.reserve(rels.size());
  out.relationship_sources.reserve(rels.size());
  out.relationship_targets.reserve(rels.size());
  for (const RelationshipRecord& rel : rels) {
    out.relationship_ids.push_back(rel.id);
    out.relationship_sources.push_back(rel.src);
    out.relationship_targets.push_back(rel.dst);
  }
  if constexpr (kMove) {
    out.indexes = std::move(payload.indexes);
    out.constraints = std::move(payload.constraints);
    out.vector_indexes = std::move(payload.vector_indexes);
  } else {
    out.indexes = payload.indexes;
    out.constraints = payload.constraints;
    out.vector_indexes = payload.vector_indexes;
  }
  out.next_node_id = payload.next_node_id;
  out.next_relationship_id = payload.next_relationship_id;
  return out;
}

}  // namespace

CodecResult<ColumnarSnapshot> ColumnarSnapshot::from_payload(const SnapshotPayload& payload) {
  try {
    return columns_of(payload);
  } catch (const std::bad_alloc&) {
    return std::unexpected(encode_error("snapshot columns are too large to allocate"));
  }
}

// The payload is used up even when this fails: property maps moved before the error are not put
// back.
CodecResult<ColumnarSnapshot> ColumnarSnapshot::from_payload(SnapshotPayload&& payload) {
  try {
    return columns_of(std::move(payload));
  } catch (const std::bad_alloc&) {
    return std::unexpected(encode_error("snapshot columns are too large to allocate"));
  }
}

// Writes the fields one after another with no tags between them, so the order of these calls is
// the format. decode_columns must read in the same order, and a change here needs the matching
// change there.
CodecResult<std::vector<std::uint8_t>> ColumnarSnapshot::encode_binary() const {
  try {
    std::vector<std::uint8_t> out;
    // Room for every fixed-width field and the smallest cells: the body
    // then grows at most once or twice for its strings.
    const std::size_t rows = properties.size();
    // A relationship takes 28 bytes: three u64 columns and one u32. One node with one label and
    // one relationship, without properties, reserves 64 + 8 + 4 * (2 + 1) + 28 = 112 bytes. This
    // is only an estimate; a low figure costs a reallocation, not correctness.
    out.reserve(64 + 8 * node_ids.size() + 4 * (node_label_offsets.size() + node_label_ids.size()) +
                28 * relationship_ids.size() + 22 * rows);
    // The version comes first because the decoder decides from it which of the trailing blocks to
    // expect.
    write_u32(out, kBodyFormatVersion);
    write_u64(out, next_node_id);
    write_u64(out, next_relationship_id);
    write_u64_vec(out, node_ids);
    write_string_vec(out, node_label_dictionary);
    write_u32_vec(out, node_label_offsets);
    write_u32_vec(out, node_label_ids);
    write_u64_vec(out, relationship_ids);
    write_u64_vec(out, relationship_sources);
    write_u64_vec(out, relationship_targets);
    write_string_vec(out, relationship_types);
    write_u32_vec(out, relationship_type_ids);
    if (auto ok = properties.encode_binary(out); !ok) return std::unexpected(ok.error());

    // Each catalog is encoded into a buffer of its own and then written as one block. The prefix
    // on an error tells which catalog failed, and decoding uses the same prefixes.
    auto index_block = store::encode_index_definitions(indexes);
    if (!index_block) return std::unexpected(encode_error("catalog: " + index_block.error().display()));
    write_bytes(out, std::span<const std::uint8_t>(*index_block));
    auto constraint_block = store::encode_constraint_definitions(constraints);
    if (!constraint_block) {
      return std::unexpected(encode_error("constraint catalog: " + constraint_block.error().display()));
    }
    write_bytes(out, std::span<const std::uint8_t>(*constraint_block));
    auto vector_block = encode_vector_section(vector_indexes);
    if (!vector_block) return std::unexpected(encode_error("vector index trailer: " + vector_block.error()));
    write_bytes(out, std::string_view(*vector_block));
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(encode_error("snapshot body too large to allocate"));
  }
}

// Decodes with the defaults of the reader overload: no declared counts, no conversion to store
// values and no sink.
CodecResult<ColumnarSnapshot> ColumnarSnapshot::decode_binary(std::span<const std::uint8_t> bytes) {
  BodyReader reader(bytes);
  return decode_binary(reader);
}

namespace {

// Reads the fields in the order encode_binary writes them and stops at the first error. Of the
// indices between record columns only the label ids are checked here; label offsets, relationship
// types and property owners wait for check_records, so the result is not yet fit for indexing.
CodecResult<ColumnarSnapshot> decode_columns(BodyReader& reader, const ColumnarSnapshot::Declared* declared,
                                             bool as_values, ColumnarValueSink* sink) {
  try {
    ColumnarSnapshot out;
    auto version = reader.read_u32();
    if (!version) return std::unexpected(version.error());
    // Versions 2 to 5 pass; 1 and 6 are refused here, before any field whose layout might differ
    // is read.
    if (*version < kOldestBodyFormatVersion || *version > kBodyFormatVersion) {
      return std::unexpected(
          decode_error("unsupported snapshot body format version " + std::to_string(*version)));
    }
    auto next_node = reader.read_u64();
    if (!next_node) return std::unexpected(next_node.error());
    auto next_rel = reader.read_u64();
    if (!next_rel) return std::unexpected(next_rel.error());
    out.next_node_id = *next_node;
    out.next_relationship_id = *next_rel;

    // The manifest's counts, where they bound the columns.
    const BodyReader::CountBound nodes{declared ? declared->node_count : 0, "nodes"};
    // One offset more than there are nodes: 3 nodes allow 4. For a declared count of 2^64 - 1 the
    // sum wraps to 0, and the max then keeps the count itself as the bound.
    const BodyReader::CountBound offsets{
        declared ? std::max(declared->node_count, declared->node_count + 1) : 0, "node label offsets"};
    const BodyReader::CountBound relationships{declared ? declared->relationship_count : 0,
                                               "relationships"};
    // A type enters the dictionary when a relationship first uses it, so there are never more
    // types than relationships. The label dictionary and label ids get no such bound, since a node
    // may have any number of labels.
    const BodyReader::CountBound types{declared ? declared->relationship_count : 0,
                                       "relationship types"};
    // Without declared counts the reader gets a null bound. The pointers refer to the locals
    // above, which outlive every read below.
    const auto bound = [&](const BodyReader::CountBound& b) { return declared ? &b : nullptr; };

// Reads one column into its field or returns the error from decode_columns itself. The do/while
// makes each use a single statement.
#define ZELK_READ_INTO(field, read, ...)                     \
  do {                                                       \
    auto value = reader.read(__VA_ARGS__);                   \
    if (!value) return std::unexpected(value.error());       \
    out.field = std::move(*value);                           \
  } while (false)

    ZELK_READ_INTO(node_ids, read_u64_vec, bound(nodes));
    ZELK_READ_INTO(node_label_dictionary, read_string_vec);
    ZELK_READ_INTO(node_label_offsets, read_u32_vec, bound(offsets));
    ZELK_READ_INTO(node_label_ids, read_u32_vec);
    // into_payload indexes the label names with these ids, and check_records does not look at
    // them, so this is where they are held in range. A dictionary of 2 names allows 0 and 1 and
    // refuses 2.
    for (std::uint32_t id : out.node_label_ids) {
      if (id >= out.node_label_dictionary.size()) {
        return std::unexpected(decode_error("invalid label dictionary id"));
      }
    }
    ZELK_READ_INTO(relationship_ids, read_u64_vec, bound(relationships));
    ZELK_READ_INTO(relationship_sources, read_u64_vec, bound(relationships));
    ZELK_READ_INTO(relationship_targets, read_u64_vec, bound(relationships));
    ZELK_READ_INTO(relationship_types, read_string_vec, bound(types));
    ZELK_READ_INTO(relationship_type_ids, read_u32_vec, bound(relationships));
#undef ZELK_READ_INTO

    // The sink sees `out` while it holds the record columns but no properties or catalogs yet, and
    // before check_records has run on them. The pointer is cleared before the result is examined,
    // so a returned error does not leave it aimed at this local.
    if (sink != nullptr) sink->columns = &out;
    auto properties = PropertyColumns::decode_binary(reader, as_values, sink);
    if (sink != nullptr) sink->columns = nullptr;
    if (!properties) return std::unexpected(properties.error());
    out.properties = std::move(*properties);

    // Older bodies simply end sooner. Version 2 has none of the three blocks, 3 has the first, 4
    // the first two and 5 all of them; a catalog without a block stays empty.
    if (*version >= 3) {
      auto block = reader.read_bytes();
      if (!block) return std::unexpected(block.error());
      auto indexes = store::decode_index_definitions(*block);
      if (!indexes) return std::unexpected(decode_error("catalog: " + indexes.error().display()));
      out.indexes = std::move(*indexes);
    }
    if (*version >= 4) {
      auto block = reader.read_bytes();
      if (!block) return std::unexpected(block.error());
      auto constraints = store::decode_constraint_definitions(*block);
      if (!constraints) {
        return std::unexpected(decode_error("constraint catalog: " + constraints.error().display()));
      }
      out.constraints = std::move(*constraints);
    }
    if (*version >= 5) {
      auto block = reader.read_bytes();
      if (!block) return std::unexpected(block.error());
      auto entries = decode_vector_section(*block);
      if (!entries) return std::unexpected(decode_error("vector index trailer: " + entries.error()));
      out.vector_indexes = std::move(*entries);
    }
    // Rejects bytes left over after the last item, so a version 2 body followed by an index block
    // is an error and not silently accepted.
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error());
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(load_out_of_memory());
  }
}

}  // namespace

// Every error from decode_columns goes through the reader's settle, and what that returns is what
// the caller sees. The early returns in decode_columns therefore need not do it themselves.
CodecResult<ColumnarSnapshot> ColumnarSnapshot::decode_binary(BodyReader& reader, const Declared* declared,
                                                               bool as_values, ColumnarValueSink* sink) {
  auto out = decode_columns(reader, declared, as_values, sink);
  if (!out) return std::unexpected(reader.settle(std::move(out.error())));
  return out;
}

// Rows come in as spans and not from `properties`, so a caller that keeps them elsewhere can have
// them checked too. `owners` must be at least as long as `kinds`, because one index runs over
// both.
CodecResult<void> ColumnarSnapshot::check_records(std::span<const EntityKind> kinds,
                                                 std::span<const std::uint64_t> owners) const {
  const std::size_t node_count = node_ids.size();
  const std::size_t rel_count = relationship_ids.size();
  // This has to come before the offset loop, which reads entry i + 1 for the last node. A graph
  // without nodes still needs one offset.
  if (node_label_offsets.size() != node_count + 1) {
    return std::unexpected(decode_error("node label offset length mismatch"));
  }
  if (relationship_sources.size() != rel_count || relationship_targets.size() != rel_count ||
      relationship_type_ids.size() != rel_count) {
    return std::unexpected(decode_error("relationship column length mismatch"));
  }
  // Offsets may repeat but not fall, and none may pass the end of the label ids. With 3 ids, 0, 2,
  // 2, 3 is accepted, while 0, 2, 1 fails at node 1 because its end lies before its start.
  for (std::size_t i = 0; i < node_count; ++i) {
    const std::uint32_t start = node_label_offsets[i];
    const std::uint32_t end = node_label_offsets[i + 1];
    if (end < start || end > node_label_ids.size()) {
      return std::unexpected(decode_error("invalid node label offset"));
    }
  }
  for (std::uint32_t type : relationship_type_ids) {
    if (type >= relationship_types.size()) return std::unexpected(decode_error("invalid relationship type id"));
  }
  // An owner is a position, so with 3 nodes the valid ones are 0 to 2. Every kind other than Node
  // is held to the relationship count.
  for (std::size_t row = 0; row < kinds.size(); ++row) {
    if (kinds[row] == EntityKind::Node) {
      if (owners[row] >= node_count) return std::unexpected(decode_error("invalid node property owner"));
    } else if (owners[row] >= rel_count) {
      return std::unexpected(decode_error("invalid relationship property owner"));
    }
  }
  return {};
}

// Consumes the columns: strings, values and catalogs are moved out, hence the && qualifier.
// check_records runs first because the loops below index by offset, type and owner without looking
// again.
CodecResult<SnapshotPayload> ColumnarSnapshot::into_payload() && {
  const std::size_t node_count = node_ids.size();
  const std::size_t rel_count = relationship_ids.size();
  if (auto ok = check_records(properties.kinds, properties.owners); !ok) return std::unexpected(ok.error());
  try {
    SnapshotPayload out;
    std::vector<Name> label_names;
    label_names.reserve(node_label_dictionary.size());
    for (std::string& label : node_label_dictionary) label_names.push_back(store::intern_owned(std::move(label)));
    // All records exist before any is filled, so that property rows can later reach their owner by
    // position.
    out.nodes.resize(node_count);
    for (std::size_t i = 0; i < node_count; ++i) {
      // With the offsets 0, 2, 2, 3, node 0 takes label ids 0 and 1, node 1 none and node 2 the
      // last one.
      const std::uint32_t start = node_label_offsets[i];
      const std::uint32_t end = node_label_offsets[i + 1];
      NodeRecord& node = out.nodes[i];
      node.id = node_ids[i];
      node.labels.reserve(end - start);
      for (std::uint32_t k = start; k < end; ++k) node.labels.push_back(label_names[node_label_ids[k]]);
    }

    std::vector<Name> type_names;
    type_names.reserve(relationship_types.size());
    for (std::string& type : relationship_types) type_names.push_back(store::intern_owned(std::move(type)));
    out.relationships.resize(rel_count);
    for (std::size_t j = 0; j < rel_count; ++j) {
      const std::uint32_t type = relationship_type_ids[j];
      RelationshipRecord& rel = out.relationships[j];
      rel.id = relationship_ids[j];
      rel.src = relationship_sources[j];
      rel.dst = relationship_targets[j];
      rel.rel_type = type_names[type];
    }

    std::vector<Name> key_names;
    key_names.reserve(properties.key_dictionary.size());
    for (std::string& key : properties.key_dictionary) key_names.push_back(store::intern_owned(std::move(key)));
    // Rows are applied in stored order, which is what lets a later row for the same owner and key
    // replace an earlier one.
    for (std::size_t row = 0; row < properties.size(); ++row) {
      const std::uint64_t owner = properties.owners[row];
      store::PropertyMap* map = properties.kinds[row] == EntityKind::Node ? &out.nodes[owner].properties
                                                                          : &out.relationships[owner].properties;
      map->insert(key_names[properties.key_ids[row]],
                  std::move(properties.values[row]).into_property_value());
      // The cell's memory goes as soon as its value is out: the cells and
      // the records never both hold every value.
      properties.values[row] = ValueCell();
    }
    // Assigning a new vector gives back the storage of the emptied cells, which clear() would
    // keep.
    properties.values = std::vector<ValueCell>();

    out.indexes = std::move(indexes);
    out.constraints = std::move(constraints);
    out.vector_indexes = std::move(vector_indexes);
    out.next_node_id = next_node_id;
    out.next_relationship_id = next_relationship_id;
    return out;
  } catch (const std::bad_alloc&) {
    // By now names and values may already have been moved out, so these columns cannot be
    // converted a second time.
    return std::unexpected(load_out_of_memory());
  }
}

}  // namespace zelk::snapshot
