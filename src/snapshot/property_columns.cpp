// PropertyColumns: rows from property maps, and the columns' wire form.
#include "snapshot/property_columns.hpp"

namespace zelk::snapshot {

namespace {

SnapshotCodecError decode_error(std::string message) {
  return SnapshotCodecError::decode(std::move(message));
}

}  // namespace

// The key dictionary is left out because n counts rows, and the number of distinct keys is not
// known from it.
void PropertyColumns::reserve(std::size_t n) {
  kinds.reserve(n);
  owners.reserve(n);
  key_ids.reserve(n);
  values.reserve(n);
}

// Tries the previous entity's key at this position, then the map, then adds a new key. If one
// entity has `name` and `age` with ids 0 and 1, the next with the same keys in the same order gets
// both without a hash lookup.
CodecResult<std::uint32_t> PropertyColumns::key_id(store::Name key, std::size_t position) {
  // Entities mostly carry the same keys as the entity before them: the
  // key at the same position of that entity usually answers.
  if (position < previous_keys_.size() && previous_keys_[position].first == key) {
    return previous_keys_[position].second;
  }
  const auto it = ids_by_name_.find(key);
  if (it != ids_by_name_.end()) return it->second;
  // Ids are 32 bits wide, so the last one is 2^32 - 1; one more key would wrap to id 0.
  if (key_dictionary.size() >= (std::uint64_t{1} << 32)) {
    return std::unexpected(SnapshotCodecError::encode("string dictionary too large"));
  }
  // Taken before the push, so the id is the index of the new entry. The dictionary and
  // ids_by_name_ must grow together for later lookups to return the right index.
  const auto id = static_cast<std::uint32_t>(key_dictionary.size());
  key_dictionary.push_back(key.str());
  ids_by_name_.emplace(key, id);
  return id;
}

// Shared body of both push_entity overloads: Map is deduced as a reference for a map to copy from
// and as a plain type for one given up. If a key fails, the rows already pushed for this entity
// stay in the columns.
template <class Map>
CodecResult<void> PropertyColumns::push_rows(EntityKind kind, std::uint64_t owner, Map&& properties) {
  constexpr bool kMove = !std::is_lvalue_reference_v<Map>;
  current_keys_.clear();
  std::size_t position = 0;
  for (const auto& [key, value] : properties) {
    // The id is fetched before anything is pushed, so a failure leaves the four columns equally
    // long.
    auto id = key_id(key, position++);
    if (!id) return std::unexpected(id.error());
    current_keys_.emplace_back(key, *id);
    kinds.push_back(kind);
    owners.push_back(owner);
    key_ids.push_back(*id);
    // The loop binds its elements as const, hence the cast to move a value out. Only the rvalue
    // overload gets here, so the caller's map is not one it still relies on.
    if constexpr (kMove) {
      // The map is given up: its values move into the cells.
      values.push_back(ValueCell::from_property_value(std::move(const_cast<store::PropertyValue&>(value))));
    } else {
      values.push_back(ValueCell::from_property_value(value));
    }
  }
  // An entity without properties leaves the remembered keys alone, so the next one with properties
  // can still match them. Swapping lets both vectors keep their storage for reuse.
  if (!properties.empty()) previous_keys_.swap(current_keys_);
  return {};
}

CodecResult<void> PropertyColumns::push_entity(EntityKind kind, std::uint64_t owner,
                                               const store::PropertyMap& properties) {
  return push_rows(kind, owner, properties);
}

CodecResult<void> PropertyColumns::push_entity(EntityKind kind, std::uint64_t owner,
                                               store::PropertyMap&& properties) {
  return push_rows(kind, owner, std::move(properties));
}

CodecResult<void> PropertyColumns::encode_binary(std::vector<std::uint8_t>& out) const {
  const std::size_t n = kinds.size();
  // Checked before the first write, so a mismatch leaves `out` untouched. A cell that fails later
  // leaves the bytes written so far in it.
  if (owners.size() != n || key_ids.size() != n || values.size() != n) {
    return std::unexpected(SnapshotCodecError::encode("property column length mismatch"));
  }
  write_len(out, n);
  for (EntityKind kind : kinds) write_u8(out, static_cast<std::uint8_t>(kind));
  write_u64_vec(out, owners);
  write_string_vec(out, key_dictionary);
  write_u32_vec(out, key_ids);
  write_len(out, n);
  for (const ValueCell& cell : values) {
    if (auto ok = cell.encode_binary(out); !ok) return ok;
  }
  return {};
}

// Reads in the order encode_binary writes and compares each later count with n, so a successful
// result has columns that agree row by row and key ids that can index the dictionary.
CodecResult<PropertyColumns> PropertyColumns::decode_binary(BodyReader& reader, bool as_values,
                                                            PropertyValueSink* sink) {
  PropertyColumns out;
  auto n = reader.read_count("property owner");
  if (!n) return std::unexpected(n.error());
  auto kinds = BodyReader::vec_with_capacity<EntityKind>(reader.room_for(*n), "property owner");
  if (!kinds) return std::unexpected(kinds.error());
  out.kinds = std::move(*kinds);
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto tag = reader.read_u8();
    if (!tag) return std::unexpected(tag.error());
    // Checked before the cast, since 0 and 1 are the only values EntityKind names.
    if (*tag > 1) {
      return std::unexpected(decode_error("invalid property owner kind tag " + std::to_string(*tag)));
    }
    out.kinds.push_back(static_cast<EntityKind>(*tag));
  }

  auto owners = reader.read_u64_vec();
  if (!owners) return std::unexpected(owners.error());
  if (owners->size() != *n) return std::unexpected(decode_error("property owner index length mismatch"));
  out.owners = std::move(*owners);

  auto dictionary = reader.read_string_vec();
  if (!dictionary) return std::unexpected(dictionary.error());
  out.key_dictionary = std::move(*dictionary);
  auto ids = reader.read_u32_vec();
  if (!ids) return std::unexpected(ids.error());
  if (ids->size() != *n) return std::unexpected(decode_error("property key id length mismatch"));
  // With an empty dictionary every id fails, so rows without keys cannot get through.
  for (std::uint32_t id : *ids) {
    if (id >= out.key_dictionary.size()) {
      return std::unexpected(decode_error("invalid property key dictionary id"));
    }
  }
  out.key_ids = std::move(*ids);

  auto count = reader.read_len();
  if (!count) return std::unexpected(count.error());
  if (*count != *n) return std::unexpected(decode_error("property value length mismatch"));
  // begin() receives the columns by non-const reference with `values` still empty. The loop counts
  // with n rather than a column's size, so it does not depend on what the sink does to them. When
  // begin() declines, reading falls through to the values column.
  if (sink != nullptr && sink->begin(out)) {
    for (std::uint64_t i = 0; i < *n; ++i) {
      auto value = ValueCell::decode_value(reader);
      if (!value) return std::unexpected(value.error());
      sink->take(static_cast<std::size_t>(i), std::move(*value));
    }
    sink->end();
    return out;
  }
  auto values = BodyReader::vec_with_capacity<ValueCell>(reader.room_for(*n), "property value");
  if (!values) return std::unexpected(values.error());
  out.values = std::move(*values);
  for (std::uint64_t i = 0; i < *n; ++i) {
    if (as_values) {
      auto value = ValueCell::decode_value(reader);
      if (!value) return std::unexpected(value.error());
      out.values.emplace_back(ValueCell::Storage(ValueCell::Stored{std::move(*value)}));
      continue;
    }
    auto cell = ValueCell::decode_binary(reader);
    if (!cell) return std::unexpected(cell.error());
    out.values.push_back(std::move(*cell));
  }
  return out;
}

}  // namespace zelk::snapshot
