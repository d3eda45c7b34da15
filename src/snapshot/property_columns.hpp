// The property columns of a snapshot body: one row per (entity, property)
// in four parallel columns: the owner's kind and position (in the payload's
// node or relationship list, not its id), the key, and the value as a
// ValueCell.
//
// On disk, in this order:
//   u64 row count n
//   n kind bytes (0 node, 1 relationship)
//   owners as a u64 vector (count n)
//   the key dictionary as a string vector (distinct keys, first appearance)
//   the key ids as a u32 vector (count n)
//   u64 value count (n), then n cells
//
// Keys are held as the dictionary and the ids, as on disk, so that each
// distinct key is copied and interned once however many rows carry it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "snapshot/body.hpp"
#include "snapshot/value_cell.hpp"
#include "store/types/property_map.hpp"

namespace zelk::snapshot {

enum class EntityKind : std::uint8_t { Node = 0, Relationship = 1 };

struct PropertyColumns;

// Where a load takes the values of the property rows as they are decoded,
// in place of the values column, so that no column of every value is held.
class PropertyValueSink {
 public:
  virtual ~PropertyValueSink() = default;
  // Once the rows' kinds, owners and keys and the value count are read,
  // before any value: true when the sink takes the values, false to leave
  // them in the values column.
  virtual bool begin(PropertyColumns& rows) = 0;
  // The value of row `row`, rows in order.
  virtual void take(std::size_t row, store::PropertyValue value) = 0;
  // After the last value; not called when a value could not be decoded.
  virtual void end() = 0;
};

struct PropertyColumns {
  std::vector<EntityKind> kinds;
  std::vector<std::uint64_t> owners;
  std::vector<std::string> key_dictionary;
  std::vector<std::uint32_t> key_ids;  // one per row, below the dictionary's length
  std::vector<ValueCell> values;

  std::size_t size() const noexcept { return kinds.size(); }
  // Room for n rows in every column.
  void reserve(std::size_t n);
  // One row per property, in the map's order. Fails with "string dictionary
  // too large" at the 2^32nd distinct key.
  CodecResult<void> push_entity(EntityKind kind, std::uint64_t owner,
                                const store::PropertyMap& properties);
  CodecResult<void> push_entity(EntityKind kind, std::uint64_t owner,
                                store::PropertyMap&& properties);

  // Appends the columns; "property column length mismatch" when they
  // disagree, or a cell's failure.
  CodecResult<void> encode_binary(std::vector<std::uint8_t>& out) const;
  // With `as_values`, every cell is kept as the store value it converts to
  // (a Stored cell), which takes far less memory than a list of cells; the
  // errors are the same.
  // With a `sink` that begins, the values go to it instead (as store
  // values) and the values column stays empty.
  static CodecResult<PropertyColumns> decode_binary(BodyReader& reader, bool as_values = false,
                                                    PropertyValueSink* sink = nullptr);

 private:
  template <class Map>
  CodecResult<void> push_rows(EntityKind kind, std::uint64_t owner, Map&& properties);
  // The dictionary id of a key, the `position`th of its entity.
  CodecResult<std::uint32_t> key_id(store::Name key, std::size_t position);
  // Dictionary ids of the keys pushed so far.
  std::unordered_map<store::Name, std::uint32_t> ids_by_name_;
  // The keys and ids of the last entity with properties, and of the one
  // being pushed.
  std::vector<std::pair<store::Name, std::uint32_t>> previous_keys_;
  std::vector<std::pair<store::Name, std::uint32_t>> current_keys_;
};

}  // namespace zelk::snapshot
