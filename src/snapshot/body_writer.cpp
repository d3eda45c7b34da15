// The columnar body written column by column from records read in place.
#include "snapshot/body_writer.hpp"

#include <bit>
#include <limits>
#include <new>
#include <unordered_map>

#include "snapshot/body.hpp"
#include "snapshot/columnar.hpp"
#include "snapshot/value_cell.hpp"
#include "snapshot/vector_section.hpp"
#include "store/codec.hpp"
#include "store/graph/graph.hpp"
#include "store/schema_codec.hpp"
#include "store/types/view.hpp"

namespace zelk::snapshot {

namespace {

using store::Name;
using store::NodeRef;
using store::PropertyValue;
using store::RelRef;
using store::ValueRef;

SnapshotCodecError encode_error(std::string message) {
  return SnapshotCodecError::encode(std::move(message));
}

// The body's bytes gathered into pieces and handed on.
class Out {
 public:
  // The extra 4096 bytes let a small record run past the kPiece mark before step is called without
  // making the buffer grow. The sink is held by reference and must outlive this object.
  explicit Out(ByteSink& sink) : sink_(sink) { buf_.reserve(kPiece + 4096); }

  // The reference stays good across flushes, since flush empties this same vector and does not
  // replace it; write_body takes it once and keeps it.
  std::vector<std::uint8_t>& buf() noexcept { return buf_; }
  // Hands the gathered bytes on once there are enough of them.
  CodecResult<void> step() {
    if (buf_.size() < kPiece) return {};
    return flush();
  }
  CodecResult<void> flush() {
    if (buf_.empty()) return {};
    auto ok = sink_.write(buf_);
    // The bytes are dropped whether or not the sink took them, so a failed write cannot be
    // repeated from here. Clearing keeps the capacity for the next piece.
    buf_.clear();
    return ok;
  }

 private:
  static constexpr std::size_t kPiece = std::size_t{1} << 20;
  ByteSink& sink_;
  std::vector<std::uint8_t> buf_;
};

// One cell of an owned value: the bytes ValueCell::from_property_value and
// encode_binary give, without building the cell.
CodecResult<void> write_cell(std::vector<std::uint8_t>& out, const PropertyValue& value,
                             std::size_t depth) {
  using K = PropertyValue::Kind;
  // A cell is a tag byte followed by its content. The integer 5 takes 9 bytes, tag 2 and a u64;
  // the list of true and null takes 12: tag 5, a u64 count of 2, two bytes for true and one for
  // null.
  const auto& storage = value.storage();
  switch (value.kind()) {
    case K::Null: write_u8(out, 0); return {};
    case K::Bool: write_u8(out, 1); write_u8(out, std::get<bool>(storage) ? 1 : 0); return {};
    case K::Int:
      write_u8(out, 2);
      write_u64(out, static_cast<std::uint64_t>(std::get<std::int64_t>(storage)));
      return {};
    case K::Float:
      write_u8(out, 3);
      // The bit pattern is written, so negative zero and NaN payloads are kept.
      write_u64(out, std::bit_cast<std::uint64_t>(std::get<double>(storage)));
      return {};
    case K::String: write_u8(out, 4); write_bytes(out, std::string_view(std::get<std::string>(storage))); return {};
    case K::Binary: {
      const auto& segments = std::get<store::ZelkBinary>(storage).segments;
      write_u8(out, 8);
      write_len(out, segments.size());
      for (const auto& segment : segments) write_bytes(out, std::span<const std::uint8_t>(segment));
      return {};
    }
    case K::List: {
      // depth is the number of lists and maps around this value, 0 at the top. Leaving the switch
      // leads to the nesting error at the end, which also bounds the recursion.
      if (depth >= kMaxCellNesting) break;
      const auto& list = std::get<PropertyValue::List>(storage);
      write_u8(out, 5);
      write_len(out, list.size());
      for (const PropertyValue& item : list) {
        if (auto ok = write_cell(out, item, depth + 1); !ok) return ok;
      }
      return {};
    }
    case K::Map: {
      if (depth >= kMaxCellNesting) break;
      const auto& map = std::get<PropertyValue::Map>(storage);
      write_u8(out, 6);
      write_len(out, map.size());
      for (const auto& [key, item] : map) {
        write_bytes(out, std::string_view(key));
        if (auto ok = write_cell(out, item, depth + 1); !ok) return ok;
      }
      return {};
    }
    default: {
      // The length goes in front of the bytes, so it is worked out first; it must equal what
      // write_property_value then appends, or a reader would lose its place.
      auto size = store::property_value_encoded_size(value);
      if (!size) return std::unexpected(encode_error(size.error().display()));
      write_u8(out, 7);
      write_len(out, *size);
      if (auto ok = store::write_property_value(out, value); !ok) {
        return std::unexpected(encode_error(ok.error().display()));
      }
      return {};
    }
  }
  return std::unexpected(encode_error("property value nests lists and maps deeper than " +
                                      std::to_string(kMaxCellNesting) + " levels"));
}

// Scalars are written straight from the record without an owned copy. The tags must match those of
// the overload above, because both fill the same column.
CodecResult<void> write_cell(std::vector<std::uint8_t>& out, const ValueRef& value) {
  switch (value.kind()) {
    case ValueRef::Kind::Null: write_u8(out, 0); return {};
    case ValueRef::Kind::Bool: write_u8(out, 1); write_u8(out, value.as_bool() ? 1 : 0); return {};
    case ValueRef::Kind::Int:
      write_u8(out, 2);
      write_u64(out, static_cast<std::uint64_t>(value.as_int()));
      return {};
    case ValueRef::Kind::Float:
      write_u8(out, 3);
      write_u64(out, std::bit_cast<std::uint64_t>(value.as_float()));
      return {};
    case ValueRef::Kind::String: write_u8(out, 4); write_bytes(out, value.as_string()); return {};
    case ValueRef::Kind::Other: break;
  }
  // Lists, maps and the rest are decoded one value at a time.
  return write_cell(out, value.to_owned(), 0);
}

// Ids of names in first-appearance order.
class Dictionary {
 public:
  // Returns the name's id, giving it the next one if it is new. Nothing is returned for a new name
  // once 2^32 are held, as its id would not fit in 32 bits.
  std::optional<std::uint32_t> id(Name name) {
    if (auto it = ids_.find(name); it != ids_.end()) return it->second;
    if (names_.size() >= (std::uint64_t{1} << 32)) return std::nullopt;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.push_back(name.str());
    ids_.emplace(name, id);
    return id;
  }
  // Only for names already given an id.
  std::uint32_t known(Name name) const { return ids_.at(name); }
  // A name's index here is its id, so this vector can be written as the dictionary as it stands.
  const std::vector<std::string>& names() const noexcept { return names_; }

 private:
  std::vector<std::string> names_;
  std::unordered_map<Name, std::uint32_t> ids_;
};

// The records of a graph, read in place.
struct GraphRecords {
  // Held by reference, so the graph must outlive this object. write_body walks the records once
  // per column and needs the same records in the same order every time; PayloadRecords offers the
  // same two walks.
  const store::InMemoryGraph& graph;
  template <class F>
  void nodes(F&& f) const {
    for (auto [id, node] : graph.iter_nodes()) f(NodeRef(node));
  }
  template <class F>
  void rels(F&& f) const {
    for (auto [id, rel] : graph.iter_rels()) f(RelRef(rel));
  }
};

// The records of a payload.
struct PayloadRecords {
  const store::SnapshotPayload& payload;
  template <class F>
  void nodes(F&& f) const {
    for (const store::NodeRecord& node : payload.nodes) f(NodeRef(node));
  }
  template <class F>
  void rels(F&& f) const {
    for (const store::RelationshipRecord& rel : payload.relationships) f(RelRef(rel));
  }
};

// Passes the properties on in the iterator's order, which the key, kind, owner and cell columns
// all rely on to line up.
template <class F>
void each_property(const store::PropsRef& props, F&& f) {
  store::PropsIter it = props.iter();
  while (auto entry = it.next_shared()) f(entry->first, entry->second);
}

// Works in two phases. A first walk counts the records, labels and properties and builds the
// dictionaries, because each column's length and the names come before the data. Then each column
// gets its own walk, so little more than a piece is gathered at a time. `catalog` supplies the
// next ids and the index, constraint and vector index definitions. After an error the sink may
// already hold part of a body.
template <class Records>
CodecResult<BodyCounts> write_body(const Records& records, const store::SnapshotPayload& catalog,
                                   ByteSink& sink) {
  Out out(sink);
  std::vector<std::uint8_t>& buf = out.buf();
  // Keeps the first failure. The walks cannot be stopped from inside a callback, so later steps
  // return at once and leave the sink alone.
  std::optional<SnapshotCodecError> failed;
  const auto step = [&] {
    if (failed) return;
    if (auto ok = out.step(); !ok) failed = ok.error();
  };

  // The counts and dictionaries every column after them needs.
  BodyCounts counts;
  std::uint64_t label_total = 0;
  std::uint64_t rows = 0;
  Dictionary labels, types, keys;
  bool too_many_names = false;
  const auto key_ids = [&](const store::PropsRef& props) {
    each_property(props, [&](Name key, const ValueRef&) {
      ++rows;
      if (!keys.id(key)) too_many_names = true;
    });
  };
  records.nodes([&](const NodeRef& node) {
    ++counts.nodes;
    store::LabelNames names = node.labels().names();
    while (auto label = names.next()) {
      ++label_total;
      if (!labels.id(*label)) too_many_names = true;
    }
    key_ids(node.properties());
  });
  records.rels([&](const RelRef& rel) {
    ++counts.relationships;
    // The relationship's keys are skipped here, which does no harm as the whole write is refused
    // below.
    if (!types.id(rel.rel_type())) return void(too_many_names = true);
    key_ids(rel.properties());
  });
  if (too_many_names) return std::unexpected(encode_error("string dictionary too large"));
  // Keeps the running u32 offset below from wrapping, since its last value is this total.
  if (label_total >= (std::uint64_t{1} << 32)) {
    return std::unexpected(encode_error("node label offset exceeds u32 range"));
  }

  write_u32(buf, kBodyFormatVersion);
  write_u64(buf, catalog.next_node_id);
  write_u64(buf, catalog.next_relationship_id);
  write_len(buf, counts.nodes);
  records.nodes([&](const NodeRef& node) {
    write_u64(buf, node.id());
    step();
  });
  write_string_vec(buf, labels.names());
  // One more offset than there are nodes: node i's labels lie from offset i up to offset i + 1.
  // Nodes with 2, 0 and 1 labels give 0, 2, 2, 3.
  write_len(buf, counts.nodes + 1);
  write_u32(buf, 0);
  std::uint32_t offset = 0;
  records.nodes([&](const NodeRef& node) {
    offset += static_cast<std::uint32_t>(node.labels().size());
    write_u32(buf, offset);
    step();
  });
  write_len(buf, label_total);
  // Every label met here got its id in the first walk, so known cannot fail on it.
  records.nodes([&](const NodeRef& node) {
    store::LabelNames names = node.labels().names();
    while (auto label = names.next()) write_u32(buf, labels.known(*label));
    step();
  });
  write_len(buf, counts.relationships);
  records.rels([&](const RelRef& rel) {
    write_u64(buf, rel.id());
    step();
  });
  write_len(buf, counts.relationships);
  records.rels([&](const RelRef& rel) {
    write_u64(buf, rel.src());
    step();
  });
  write_len(buf, counts.relationships);
  records.rels([&](const RelRef& rel) {
    write_u64(buf, rel.dst());
    step();
  });
  write_string_vec(buf, types.names());
  write_len(buf, counts.relationships);
  records.rels([&](const RelRef& rel) {
    write_u32(buf, types.known(rel.rel_type()));
    step();
  });

  // The property columns: kinds, owners, keys, then the cells.
  write_len(buf, rows);
  // Calls write_row for every property, nodes first and then relationships. `position` is the
  // owner's index in its id column, not its id, and starts again at 0 for relationships. Two nodes
  // with 1 and 2 properties and a relationship with 1 give the owners 0, 1, 1, 0, which the kind
  // column tells apart.
  const auto per_row = [&](auto&& write_row) {
    std::uint64_t position = 0;
    records.nodes([&](const NodeRef& node) {
      each_property(node.properties(), [&](Name key, const ValueRef& value) {
        write_row(EntityKind::Node, position, key, value);
      });
      ++position;
      step();
    });
    position = 0;
    records.rels([&](const RelRef& rel) {
      each_property(rel.properties(), [&](Name key, const ValueRef& value) {
        write_row(EntityKind::Relationship, position, key, value);
      });
      ++position;
      step();
    });
  };
  per_row([&](EntityKind kind, std::uint64_t, Name, const ValueRef&) {
    write_u8(buf, static_cast<std::uint8_t>(kind));
  });
  write_len(buf, rows);
  per_row([&](EntityKind, std::uint64_t owner, Name, const ValueRef&) { write_u64(buf, owner); });
  write_string_vec(buf, keys.names());
  write_len(buf, rows);
  per_row([&](EntityKind, std::uint64_t, Name key, const ValueRef&) { write_u32(buf, keys.known(key)); });
  write_len(buf, rows);
  per_row([&](EntityKind, std::uint64_t, Name, const ValueRef& value) {
    // A record's remaining properties still arrive after a failure, so this keeps the first error
    // from being overwritten.
    if (failed) return;
    if (auto ok = write_cell(buf, value); !ok) failed = ok.error();
  });
  // Reports a sink failure from any column above as well as a cell that could not be written.
  if (failed) return std::unexpected(*failed);

  // The three definition blocks are each encoded in full first, because the length written by
  // write_bytes comes before the bytes.
  auto index_block = store::encode_index_definitions(catalog.indexes);
  if (!index_block) return std::unexpected(encode_error("catalog: " + index_block.error().display()));
  write_bytes(buf, std::span<const std::uint8_t>(*index_block));
  auto constraint_block = store::encode_constraint_definitions(catalog.constraints);
  if (!constraint_block) {
    return std::unexpected(encode_error("constraint catalog: " + constraint_block.error().display()));
  }
  write_bytes(buf, std::span<const std::uint8_t>(*constraint_block));
  auto vector_block = encode_vector_section(catalog.vector_indexes);
  if (!vector_block) return std::unexpected(encode_error("vector index trailer: " + vector_block.error()));
  write_bytes(buf, std::string_view(*vector_block));
  // Hands on the last piece, which step leaves in the buffer while it is below kPiece.
  if (auto ok = out.flush(); !ok) return std::unexpected(ok.error());
  return counts;
}

}  // namespace

// The catalog is taken once up front and must live until write_body returns. The records
// themselves are read from the graph, not from the catalog.
CodecResult<BodyCounts> write_graph_body(const store::InMemoryGraph& graph, ByteSink& sink) {
  const store::SnapshotPayload catalog = graph.snapshot_catalog();
  return write_body(GraphRecords{graph}, catalog, sink);
}

// The payload serves as both the records and the catalog.
CodecResult<BodyCounts> write_payload_body(const store::SnapshotPayload& payload, ByteSink& sink) {
  return write_body(PayloadRecords{payload}, payload, sink);
}

}  // namespace zelk::snapshot
