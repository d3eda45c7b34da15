// The columnar snapshot body: the whole content of a graph (a snapshot
// payload) laid out column by column in one little-endian byte string.
//
// The writer produces version 5; the reader accepts versions 2 to 5. On
// disk, in order (primitives of body.hpp):
//    1 u32 format version                          all versions
//    2 u64 next node id, 3 u64 next relationship id
//    4 node ids (u64 vector)
//    5 node label dictionary (string vector, first-appearance order)
//    6 node label offsets (u32 vector, node count + 1 entries)
//    7 node label ids (u32 vector, one per label of every node in order)
//    8 relationship ids, 9 sources, 10 targets (u64 vectors)
//   11 relationship type dictionary (string vector)
//   12 relationship type ids (u32 vector)
//   13 property columns (property_columns.hpp)
//   14 index block: the store's index definition records     version 3+
//   15 constraint block: the store's constraint records      version 4+
//   16 vector-index block: the JSON section (vector_section.hpp), an empty
//      block meaning none                                     version 5
// A block is a u64 length and that many bytes. Nothing follows the last
// item of a body's version.
//
// Labels and keys are held as dictionary and ids, as on disk, so each
// distinct name is copied and interned once.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "snapshot/errors.hpp"
#include "snapshot/property_columns.hpp"
#include "store/snapshot.hpp"

namespace zelk::snapshot {

// The body version the writer produces, and the oldest one the reader
// accepts.
inline constexpr std::uint32_t kBodyFormatVersion = 5;
inline constexpr std::uint32_t kOldestBodyFormatVersion = 2;

struct ColumnarSnapshot;

// A property value sink that also sees the columns read before the
// properties (ids, labels, relationship ends and types): the decoder sets
// `columns` before the sink begins, valid until the sink's end.
class ColumnarValueSink : public PropertyValueSink {
 public:
  const ColumnarSnapshot* columns = nullptr;
};

struct ColumnarSnapshot {
  std::uint64_t next_node_id = 0;
  std::uint64_t next_relationship_id = 0;
  std::vector<std::uint64_t> node_ids;
  std::vector<std::string> node_label_dictionary;
  // Node i owns the label ids from offset i (inclusive) to offset i + 1.
  std::vector<std::uint32_t> node_label_offsets;
  std::vector<std::uint32_t> node_label_ids;
  std::vector<std::uint64_t> relationship_ids;
  std::vector<std::uint64_t> relationship_sources;
  std::vector<std::uint64_t> relationship_targets;
  std::vector<std::string> relationship_types;  // the type dictionary
  std::vector<std::uint32_t> relationship_type_ids;
  PropertyColumns properties;
  std::vector<store::IndexDefinition> indexes;
  std::vector<store::ConstraintDefinition> constraints;
  std::vector<store::VectorIndexSnapshot> vector_indexes;

  // The columns of a payload, in its node and relationship order. The
  // rvalue form moves the property values instead of copying them.
  static CodecResult<ColumnarSnapshot> from_payload(const store::SnapshotPayload& payload);
  static CodecResult<ColumnarSnapshot> from_payload(store::SnapshotPayload&& payload);

  // The body bytes of version 5.
  CodecResult<std::vector<std::uint8_t>> encode_binary() const;
  // A body of version 2 to 5, consumed exactly.
  static CodecResult<ColumnarSnapshot> decode_binary(std::span<const std::uint8_t> bytes);
  // The counts a body's manifest declares. Where the body's length does not
  // bound its lists (a body inflated while it is read), the node and
  // relationship columns and the relationship type dictionary may hold no
  // more than these; a writer of this engine always writes them equal.
  struct Declared {
    std::uint64_t node_count = 0;
    std::uint64_t relationship_count = 0;
  };
  // The body the reader reads (whole or streamed), consumed exactly; with
  // `declared`, its columns are held to those counts as they are read.
  // With `as_values`, property cells are kept as the store values they
  // convert to (PropertyColumns::decode_binary), as a load wants them.
  // With a `sink`, the property values may go to it instead
  // (PropertyValueSink::begin).
  static CodecResult<ColumnarSnapshot> decode_binary(BodyReader& reader,
                                                     const Declared* declared = nullptr,
                                                     bool as_values = false,
                                                     ColumnarValueSink* sink = nullptr);

  // The checks into_payload makes of the record columns and of the property
  // rows' owners (`kinds` and `owners`, one per row), in its order: "node
  // label offset length mismatch", "relationship column length mismatch",
  // "invalid node label offset", "invalid relationship type id", "invalid
  // node property owner", "invalid relationship property owner".
  CodecResult<void> check_records(std::span<const EntityKind> kinds,
                                  std::span<const std::uint64_t> owners) const;

  // The payload the columns describe: label offsets and relationship
  // columns are checked, names interned once each, and property rows
  // applied in order (a later row for the same owner and key wins).
  CodecResult<store::SnapshotPayload> into_payload() &&;
};

}  // namespace zelk::snapshot
