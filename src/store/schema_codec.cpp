/*
 * Turns index and constraint requests and definitions into bytes and back, field after field in a
 * fixed order with no field names in between. Each encoder therefore has a decoder that must read
 * the same fields in the same order, and both are built from the shared field writers and readers.
 * Numbers are little-endian, strings and lists start with an 8-byte count, and enum numbers are
 * stored plus one. Writers and readers refuse nesting at the same bound. The first field that
 * fails to read ends the whole decode.
 */
#include "store/schema_codec.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

namespace zelk::store {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Config value tags (variant number + 1).
constexpr std::uint8_t kConfigNumber = 1;
constexpr std::uint8_t kConfigInteger = 2;
constexpr std::uint8_t kConfigString = 3;
constexpr std::uint8_t kConfigBool = 4;
constexpr std::uint8_t kConfigList = 5;
constexpr std::uint8_t kConfigMap = 6;
constexpr std::uint8_t kConfigNull = 7;

// Property-type term tags.
constexpr std::uint8_t kTermScalar = 1;
constexpr std::uint8_t kTermList = 2;
constexpr std::uint8_t kTermVector = 3;

// The fewest bytes an element of each list can take; a reservation never
// exceeds what the unread input could hold.
constexpr std::size_t kMinStringBytes = 8;           // the length
constexpr std::size_t kMinConfigValueBytes = 1;      // a tag
// A scalar term is the smallest. A vector takes 6 bytes (tag, coordinate type, 4-byte dimension)
// and a list at least 4, its tag and flag in front of another term.
constexpr std::size_t kMinTermBytes = 2;             // a tag and a scalar byte
// In order: name length, kind, entity, absent label, the counts of labels, properties and options,
// and state. A field added to the encoding changes this sum.
constexpr std::size_t kMinIndexDefinitionBytes = 36; // 8+1+1+1+8+8+8+1
// In order: name length, a kind without terms, entity, label length, property count and absent
// owned index.
constexpr std::size_t kMinConstraintDefinitionBytes = 27;  // 8+1+1+8+8+1
// Lists reserve at most this many elements up front and grow as elements
// actually decode, so that nested lists which each announce a count near
// the input's length do not each reserve room for it.
constexpr std::size_t kEagerReserve = 64;

std::string config_nesting_message() {
  return "index config value nesting exceeds " + std::to_string(kMaxSchemaNesting) + " levels";
}

std::string term_nesting_message() {
  return "property type term nesting exceeds " + std::to_string(kMaxSchemaNesting) + " levels";
}

StoreCodecError invalid_tag(std::string_view what, std::uint8_t byte) {
  return StoreCodecError::decode("invalid " + std::string(what) + " tag " + std::to_string(byte));
}

// ---- writing --------------------------------------------------------------

template <class T>
void put_le(Bytes& out, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  // Single bytes need no swap. The bit_cast to U needs equal sizes, so on a big-endian host only
  // 4-byte and 8-byte types compile here.
  if constexpr (std::endian::native == std::endian::big && sizeof(T) > 1) {
    using U = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    U bits = std::byteswap(std::bit_cast<U>(value));
    const auto* p = reinterpret_cast<const std::uint8_t*>(&bits);
    out.insert(out.end(), p, p + sizeof bits);
  } else {
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
  }
}

void put_count(Bytes& out, std::size_t n) { put_le(out, static_cast<std::uint64_t>(n)); }

// The length comes first and there is no terminator, so a string may contain zero bytes. "ab"
// takes 10 bytes: eight for the length 2, then the two letters.
void put_string(Bytes& out, std::string_view s) {
  put_count(out, s.size());
  out.insert(out.end(), s.begin(), s.end());
}

// Enumerator 0 is written as 1, which leaves the byte 0 free to be refused by read_enum. The
// enumerators' numbers are thereby part of the format: reordering them would change what existing
// bytes mean.
void put_enum(Bytes& out, std::uint8_t number) {
  out.push_back(static_cast<std::uint8_t>(number + 1));
}

// Declared ahead because maps and values write each other recursively.
bool put_config_map(Bytes& out, const IndexOptions& map, std::size_t depth);

// `depth`: lists and maps enclosing the value. False past the nesting bound.
bool put_config_value(Bytes& out, const IndexConfigValue& value, std::size_t depth) {
  // The accessors below are dereferenced without a check, since the switch has already settled the
  // kind.
  switch (value.kind()) {
    case IndexConfigValue::Kind::Number:
      out.push_back(kConfigNumber);
      put_le(out, *value.as_number());
      return true;
    case IndexConfigValue::Kind::Integer:
      out.push_back(kConfigInteger);
      put_le(out, *value.as_integer());
      return true;
    case IndexConfigValue::Kind::String:
      out.push_back(kConfigString);
      put_string(out, *value.as_string());
      return true;
    case IndexConfigValue::Kind::Bool:
      out.push_back(kConfigBool);
      out.push_back(*value.as_bool() ? 1 : 0);
      return true;
    case IndexConfigValue::Kind::List: {
      // The outermost list has depth 0, so exactly kMaxSchemaNesting levels pass and the next is
      // refused. Only lists and maps are tested: a plain value inside the deepest allowed list is
      // still written.
      if (depth >= kMaxSchemaNesting) return false;
      const auto& list = *value.as_list();
      out.push_back(kConfigList);
      put_count(out, list.size());
      for (const auto& e : list) {
        // A refusal leaves the bytes written so far in `out`. write_config_map and
        // write_config_value cut them off again.
        if (!put_config_value(out, e, depth + 1)) return false;
      }
      return true;
    }
    case IndexConfigValue::Kind::Map:
      if (depth >= kMaxSchemaNesting) return false;
      out.push_back(kConfigMap);
      // put_config_map expects the depth of the values, not of the map, hence the + 1 here.
      return put_config_map(out, *value.as_map(), depth + 1);
    case IndexConfigValue::Kind::Null:
      out.push_back(kConfigNull);
      return true;
  }
  return true;
}

// `depth`: the depth of the map's values.
bool put_config_map(Bytes& out, const IndexOptions& map, std::size_t depth) {
  put_count(out, map.size());
  // Entries go out in the map's own iteration order; nothing is sorted here.
  for (const auto& [key, value] : map) {
    put_string(out, key);
    if (!put_config_value(out, value, depth)) return false;
  }
  return true;
}

bool put_term(Bytes& out, const StoredPropertyTypeTerm& term) {
  // The element chain is written iteratively: a LIST term is its tag, its
  // flag and then its element.
  std::size_t depth = 0;
  // A list with its flag set around scalar type number 0 becomes the bytes 2, 1, 1, 1: list tag,
  // flag, scalar tag, and the type number plus one.
  const StoredPropertyTypeTerm* t = &term;
  while (t->kind() == StoredPropertyTypeTerm::Kind::List) {
    // Tested before the level is written, with depth counting the list levels already out, so
    // kMaxSchemaNesting levels pass, as in read_property_type_term.
    if (depth >= kMaxSchemaNesting) return false;
    out.push_back(kTermList);
    out.push_back(t->not_null() ? 1 : 0);
    t = &t->element();
    ++depth;
  }
  // The loop ends at the first term that is not a list, so exactly one innermost term follows the
  // list levels.
  if (t->kind() == StoredPropertyTypeTerm::Kind::Scalar) {
    out.push_back(kTermScalar);
    put_enum(out, static_cast<std::uint8_t>(t->scalar_type()));
  } else {
    out.push_back(kTermVector);
    put_enum(out, static_cast<std::uint8_t>(t->coord_type()));
    put_le(out, t->dimension());
  }
  return true;
}

bool put_constraint_kind(Bytes& out, const ConstraintKind& kind) {
  put_enum(out, static_cast<std::uint8_t>(kind.tag()));
  // Only a property type kind has a payload, a counted list of terms. The other kinds are complete
  // after their one byte.
  if (kind.tag() != ConstraintKind::Tag::PropertyType) return true;
  const auto& terms = kind.type().terms;
  put_count(out, terms.size());
  for (const auto& term : terms) {
    if (!put_term(out, term)) return false;
  }
  return true;
}

// ---- reading --------------------------------------------------------------

// Reads one field into `var`, or returns its error from the enclosing
// function.
#define ZELK_TRY(var, expr)                                          \
  auto var##_r = (expr);                                             \
  if (!var##_r) return std::unexpected(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// An empty vector with room for up to `count` elements: never more than the
// unread input could hold at `min_size` bytes each, nor than kEagerReserve.
// Memory that cannot be had throws std::bad_alloc (see codec.hpp).
template <class T>
std::vector<T> reserve_for(const Reader& reader, std::uint64_t count, std::size_t min_size) {
  // With an announced count of 1000, 80 unread bytes and a minimum of 8 bytes each, the room is
  // min(1000, 10, 64) = 10.
  std::uint64_t room = std::min<std::uint64_t>(
      {count, reader.remaining() / min_size, static_cast<std::uint64_t>(kEagerReserve)});
  std::vector<T> out;
  if (count == 0) return out;
  // A list that announces even one element gets at least 4 slots, which spares short lists
  // repeated growth at a small fixed cost.
  out.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(room, 4)));
  return out;
}

CodecResult<std::uint8_t> read_enum(Reader& reader, std::uint8_t variants, std::string_view what) {
  ZELK_TRY(byte, reader.read_u8());
  // With 2 variants the bytes 1 and 2 pass and become 0 and 1, while 0 and 3 are refused. Callers
  // cast the result to their enum without another check, so `variants` must match the number of
  // enumerators, numbered from 0 without gaps.
  if (byte < 1 || byte > variants) return std::unexpected(invalid_tag(what, byte));
  return static_cast<std::uint8_t>(byte - 1);
}

CodecResult<IndexOptions> read_map_at(Reader& reader, std::size_t depth);

// `depth`: lists and maps enclosing the value.
CodecResult<IndexConfigValue> read_value_at(Reader& reader, std::size_t depth) {
  ZELK_TRY(tag, reader.read_u8());
  switch (tag) {
    case kConfigNumber: {
      ZELK_TRY(v, reader.read_f64());
      return IndexConfigValue::number(v);
    }
    case kConfigInteger: {
      ZELK_TRY(v, reader.read_i64());
      return IndexConfigValue::integer(v);
    }
    case kConfigString: {
      ZELK_TRY(v, reader.read_string());
      return IndexConfigValue::string(std::move(v));
    }
    case kConfigBool: {
      ZELK_TRY(v, reader.read_u8());
      // Any byte but 0 reads as true, while the writer only produces 0 and 1. A value read from 7
      // would thus be written back as 1.
      return IndexConfigValue::boolean(v != 0);
    }
    case kConfigList: {
      // Checked before recursing, so a long run of list tags in damaged input ends in a decode
      // error instead of using up the stack. The limit is the one put_config_value applies.
      if (depth >= kMaxSchemaNesting) {
        return std::unexpected(StoreCodecError::decode(config_nesting_message()));
      }
      ZELK_TRY(count, reader.read_count("index config list value"));
      auto items = reserve_for<IndexConfigValue>(reader, count, kMinConfigValueBytes);
      // The announced count drives the loop but not the memory: reserve_for caps the room, and a
      // count larger than the input ends at the first element that cannot be read.
      for (std::uint64_t i = 0; i < count; ++i) {
        ZELK_TRY(item, read_value_at(reader, depth + 1));
        items.push_back(std::move(item));
      }
      return IndexConfigValue::list(std::move(items));
    }
    case kConfigMap: {
      if (depth >= kMaxSchemaNesting) {
        return std::unexpected(StoreCodecError::decode(config_nesting_message()));
      }
      // The map is counted as a level here, so read_map_at passes the depth on to its values
      // unchanged.
      ZELK_TRY(map, read_map_at(reader, depth + 1));
      return IndexConfigValue::map(std::move(map));
    }
    case kConfigNull: return IndexConfigValue();
    default: return std::unexpected(invalid_tag("index config value", tag));
  }
}

// `depth`: the depth of the map's values.
CodecResult<IndexOptions> read_map_at(Reader& reader, std::size_t depth) {
  ZELK_TRY(count, reader.read_count("index config map entry"));
  IndexOptions map;
  // With repeated keys the map ends up smaller than the announced count, which is not an error.
  for (std::uint64_t i = 0; i < count; ++i) {
    ZELK_TRY(key, reader.read_string());
    ZELK_TRY(value, read_value_at(reader, depth));
    // A repeated key takes the later value.
    map.insert_or_assign(std::move(key), std::move(value));
  }
  return map;
}

// Reads what one turn of the loop in encode_index_definitions writes. The fields have no tags of
// their own, so swapping two reads would misread everything behind them. Each read either fills
// its field or returns its error, and the half-filled definition is dropped.
CodecResult<IndexDefinition> read_index_definition(Reader& reader) {
  IndexDefinition d;
  ZELK_TRY(name, reader.read_string());
  d.name = std::move(name);
  ZELK_TRY(kind, read_index_kind(reader));
  d.kind = kind;
  ZELK_TRY(entity, read_index_entity(reader));
  d.entity = entity;
  ZELK_TRY(label, read_optional_string(reader));
  d.label = std::move(label);
  ZELK_TRY(labels, read_string_vec(reader));
  d.labels = std::move(labels);
  ZELK_TRY(properties, read_string_vec(reader));
  d.properties = std::move(properties);
  ZELK_TRY(options, read_config_map(reader));
  d.options = std::move(options);
  ZELK_TRY(state, read_index_state(reader));
  d.state = state;
  return d;
}

// The counterpart of one turn in encode_constraint_definitions. Unlike an index definition, the
// label is a plain string and must be there; only the owned index, read last, may be absent.
CodecResult<ConstraintDefinition> read_constraint_definition(Reader& reader) {
  ConstraintDefinition d;
  ZELK_TRY(name, reader.read_string());
  d.name = std::move(name);
  ZELK_TRY(kind, read_constraint_kind(reader));
  d.kind = std::move(kind);
  ZELK_TRY(entity, read_index_entity(reader));
  d.entity = entity;
  ZELK_TRY(label, reader.read_string());
  d.label = std::move(label);
  ZELK_TRY(properties, read_string_vec(reader));
  d.properties = std::move(properties);
  ZELK_TRY(owned, read_optional_string(reader));
  d.owned_index = std::move(owned);
  return d;
}

// Runs `read` over the whole input: bytes left over fail with "trailing
// bytes: {}"; exhausted memory on a large but honest input is a Decode error
// too.
template <class Read>
auto decode_whole(std::span<const std::uint8_t> bytes, Read read)
    -> decltype(read(std::declval<Reader&>())) {
  Reader reader(bytes);
  auto result = read(reader);
  // A field's own error goes out first. Leftover bytes are looked at only after a read that
  // succeeded, where they show that the input is not exactly one record.
  if (!result) return result;
  if (reader.remaining() != 0) {
    return std::unexpected(
        StoreCodecError::decode("trailing bytes: " + std::to_string(reader.remaining())));
  }
  return result;
}

}  // namespace

// ---- field writers --------------------------------------------------------

void write_optional_string(Bytes& out, const std::optional<std::string>& s) {
  // An absent string is the single byte 0, while an empty one is a 1 and eight length bytes, 9 in
  // all. The two stay distinct after a round trip.
  if (!s) {
    out.push_back(0);
    return;
  }
  out.push_back(1);
  put_string(out, *s);
}

void write_string_vec(Bytes& out, std::span<const std::string> strings) {
  put_count(out, strings.size());
  for (const auto& s : strings) put_string(out, s);
}

CodecResult<void> write_config_map(Bytes& out, const IndexOptions& map) {
  // `out` may already hold earlier fields of a record. If it had 20 bytes and the map fails after
  // adding 300, it is cut back to 20, so a caller never keeps half a map.
  std::size_t before = out.size();
  if (!put_config_map(out, map, 0)) {
    out.resize(before);
    return std::unexpected(StoreCodecError::encode(config_nesting_message()));
  }
  return {};
}

CodecResult<void> write_config_value(Bytes& out, const IndexConfigValue& value) {
  std::size_t before = out.size();
  // Starts at depth 0, like a value directly inside an options map, so both have the same nesting
  // allowance.
  if (!put_config_value(out, value, 0)) {
    out.resize(before);
    return std::unexpected(StoreCodecError::encode(config_nesting_message()));
  }
  return {};
}

CodecResult<void> write_constraint_kind(Bytes& out, const ConstraintKind& kind) {
  std::size_t before = out.size();
  // The only possible failure is a property type term nested too deeply, hence the term message;
  // other kinds always succeed.
  if (!put_constraint_kind(out, kind)) {
    out.resize(before);
    return std::unexpected(StoreCodecError::encode(term_nesting_message()));
  }
  return {};
}

CodecResult<void> write_property_type_term(Bytes& out, const StoredPropertyTypeTerm& term) {
  std::size_t before = out.size();
  // put_term may have written list levels before it met the bound, and the resize takes them back
  // out.
  if (!put_term(out, term)) {
    out.resize(before);
    return std::unexpected(StoreCodecError::encode(term_nesting_message()));
  }
  return {};
}

// ---- field readers --------------------------------------------------------

CodecResult<std::optional<std::string>> read_optional_string(Reader& reader) {
  ZELK_TRY(presence, reader.read_u8());
  if (presence == 0) return std::optional<std::string>();
  // Only 0 and 1 are accepted here, stricter than the boolean flags, because a wrong presence byte
  // means the reader has lost its place in the input.
  if (presence != 1) return std::unexpected(invalid_tag("optional string", presence));
  ZELK_TRY(s, reader.read_string());
  return std::optional<std::string>(std::move(s));
}

CodecResult<std::vector<std::string>> read_string_vec(Reader& reader) {
  ZELK_TRY(count, reader.read_count("string"));
  auto out = reserve_for<std::string>(reader, count, kMinStringBytes);
  // An empty list is just its count, and the loop then reads nothing.
  for (std::uint64_t i = 0; i < count; ++i) {
    ZELK_TRY(s, reader.read_string());
    out.push_back(std::move(s));
  }
  return out;
}

CodecResult<StoredIndexKind> read_index_kind(Reader& reader) {
  // The cast below relies on read_enum having bounded the number by the count of index kinds.
  ZELK_TRY(n, read_enum(reader, kStoredIndexKindCount, "index kind"));
  return static_cast<StoredIndexKind>(n);
}

CodecResult<StoredIndexEntity> read_index_entity(Reader& reader) {
  // The 2 is the number of entities the format knows. A third enumerator would be written by
  // put_enum but refused here until this number is raised.
  ZELK_TRY(n, read_enum(reader, 2, "index entity"));
  return static_cast<StoredIndexEntity>(n);
}

CodecResult<StoredIndexState> read_index_state(Reader& reader) {
  // As with the entity, the literal must grow together with the enum.
  ZELK_TRY(n, read_enum(reader, 2, "index state"));
  return static_cast<StoredIndexState>(n);
}

// The options map itself is not counted as a level: its values start at depth 0, just as
// write_config_map writes them.
CodecResult<IndexOptions> read_config_map(Reader& reader) { return read_map_at(reader, 0); }

CodecResult<IndexConfigValue> read_config_value(Reader& reader) { return read_value_at(reader, 0); }

CodecResult<StoredPropertyTypeTerm> read_property_type_term(Reader& reader) {
  // The LIST levels are read iteratively (their flags kept in order), then
  // the innermost term, and the chain is built from the inside out.
  std::vector<bool> list_flags;
  // Each turn reads one tag: a list tag stores its flag and goes round again, a scalar or vector
  // ends the loop. The bytes 2, 1, 2, 0, 1, 1 give the flags true and false and then scalar type
  // number 0.
  while (true) {
    ZELK_TRY(tag, reader.read_u8());
    switch (tag) {
      case kTermScalar: {
        ZELK_TRY(n, read_enum(reader, kStoredScalarTypeCount, "scalar type"));
        auto term = StoredPropertyTypeTerm::scalar(static_cast<StoredScalarType>(n));
        // The flags were read from the outside in, so they are applied backwards. For the flags
        // true, false the scalar is first wrapped in a list with false, then that list in one with
        // true.
        for (auto it = list_flags.rbegin(); it != list_flags.rend(); ++it) {
          term = StoredPropertyTypeTerm::list(std::move(term), *it);
        }
        return term;
      }
      case kTermVector: {
        ZELK_TRY(n, read_enum(reader, kStoredVectorCoordTypeCount, "vector coord type"));
        ZELK_TRY(dimension, reader.read_u32());
        auto term =
            StoredPropertyTypeTerm::vector(static_cast<StoredVectorCoordType>(n), dimension);
        // The same wrapping as for a scalar. Without list levels there are no flags and the vector
        // is returned as it is.
        for (auto it = list_flags.rbegin(); it != list_flags.rend(); ++it) {
          term = StoredPropertyTypeTerm::list(std::move(term), *it);
        }
        return term;
      }
      case kTermList: {
        // The number of stored flags is the depth reached so far, so no separate counter is
        // needed.
        if (list_flags.size() >= kMaxSchemaNesting) {
          return std::unexpected(StoreCodecError::decode(term_nesting_message()));
        }
        ZELK_TRY(flag, reader.read_u8());
        list_flags.push_back(flag != 0);
        break;
      }
      default: return std::unexpected(invalid_tag("property-type term", tag));
    }
  }
}

CodecResult<ConstraintKind> read_constraint_kind(Reader& reader) {
  ZELK_TRY(n, read_enum(reader, kConstraintKindCount, "constraint kind"));
  // The kinds without payload return at once. A property type leaves the switch to read its terms,
  // so a new kind with a payload needs its own branch here and in put_constraint_kind.
  switch (static_cast<ConstraintKind::Tag>(n)) {
    case ConstraintKind::Tag::Unique: return ConstraintKind::unique();
    case ConstraintKind::Tag::Exists: return ConstraintKind::exists();
    case ConstraintKind::Tag::NodeKey: return ConstraintKind::node_key();
    case ConstraintKind::Tag::RelationshipKey: return ConstraintKind::relationship_key();
    case ConstraintKind::Tag::PropertyType: break;
  }
  ZELK_TRY(count, reader.read_count("property type alternative"));
  auto terms = reserve_for<StoredPropertyTypeTerm>(reader, count, kMinTermBytes);
  // Each alternative has its own nesting allowance, since every call starts with an empty list of
  // flags.
  for (std::uint64_t i = 0; i < count; ++i) {
    ZELK_TRY(term, read_property_type_term(reader));
    terms.push_back(std::move(term));
  }
  return ConstraintKind::property_type(StoredPropertyType{std::move(terms)});
}

// ---- records --------------------------------------------------------------

CodecResult<Bytes> encode_index_request(const IndexRequest& request) {
  Bytes out;
  write_optional_string(out, request.name);
  put_enum(out, static_cast<std::uint8_t>(request.kind));
  put_enum(out, static_cast<std::uint8_t>(request.entity));
  write_optional_string(out, request.label);
  write_string_vec(out, request.labels);
  write_string_vec(out, request.properties);
  if (auto r = write_config_map(out, request.options); !r) return std::unexpected(r.error());
  return out;
}

CodecResult<IndexRequest> decode_index_request(std::span<const std::uint8_t> bytes) {
  // The lambda spells out its return type because its returns differ, std::unexpected from the
  // macro and the request itself at the end, so none could be deduced.
  return decode_whole(bytes, [](Reader& reader) -> CodecResult<IndexRequest> {
    IndexRequest r;
    ZELK_TRY(name, read_optional_string(reader));
    r.name = std::move(name);
    ZELK_TRY(kind, read_index_kind(reader));
    r.kind = kind;
    ZELK_TRY(entity, read_index_entity(reader));
    r.entity = entity;
    ZELK_TRY(label, read_optional_string(reader));
    r.label = std::move(label);
    ZELK_TRY(labels, read_string_vec(reader));
    r.labels = std::move(labels);
    ZELK_TRY(properties, read_string_vec(reader));
    r.properties = std::move(properties);
    ZELK_TRY(options, read_config_map(reader));
    r.options = std::move(options);
    return r;
  });
}

CodecResult<Bytes> encode_index_definitions(std::span<const IndexDefinition> definitions) {
  Bytes out;
  put_count(out, definitions.size());
  // The first definition whose options nest too deeply fails the whole list, so a result never
  // lacks an entry.
  for (const auto& d : definitions) {
    put_string(out, d.name);
    put_enum(out, static_cast<std::uint8_t>(d.kind));
    put_enum(out, static_cast<std::uint8_t>(d.entity));
    write_optional_string(out, d.label);
    write_string_vec(out, d.labels);
    write_string_vec(out, d.properties);
    if (auto r = write_config_map(out, d.options); !r) return std::unexpected(r.error());
    // The state closes each definition. Requests have no such field, so the two encodings cannot
    // be read by each other's decoder.
    put_enum(out, static_cast<std::uint8_t>(d.state));
  }
  return out;
}

CodecResult<std::vector<IndexDefinition>> decode_index_definitions(
    std::span<const std::uint8_t> bytes) {
  return decode_whole(bytes, [](Reader& reader) -> CodecResult<std::vector<IndexDefinition>> {
    ZELK_TRY(count, reader.read_count("index definition"));
    auto out = reserve_for<IndexDefinition>(reader, count, kMinIndexDefinitionBytes);
    // Definitions follow one another without separators or lengths. One that fails to read
    // therefore cannot be skipped, and the whole decode fails with it.
    for (std::uint64_t i = 0; i < count; ++i) {
      ZELK_TRY(d, read_index_definition(reader));
      out.push_back(std::move(d));
    }
    return out;
  });
}

CodecResult<Bytes> encode_constraint_request(const ConstraintRequest& request) {
  Bytes out;
  put_string(out, request.name);
  // The kind takes one byte for most constraints and more for a property type, so the fields
  // behind it have no fixed offset and can only be reached by reading in order.
  if (auto r = write_constraint_kind(out, request.kind); !r) return std::unexpected(r.error());
  put_enum(out, static_cast<std::uint8_t>(request.entity));
  put_string(out, request.label);
  write_string_vec(out, request.properties);
  return out;
}

CodecResult<ConstraintRequest> decode_constraint_request(std::span<const std::uint8_t> bytes) {
  // Follows encode_constraint_request field by field: name, kind, entity, label, properties.
  // decode_whole then checks that nothing is left.
  return decode_whole(bytes, [](Reader& reader) -> CodecResult<ConstraintRequest> {
    ConstraintRequest r;
    ZELK_TRY(name, reader.read_string());
    r.name = std::move(name);
    ZELK_TRY(kind, read_constraint_kind(reader));
    r.kind = std::move(kind);
    ZELK_TRY(entity, read_index_entity(reader));
    r.entity = entity;
    ZELK_TRY(label, reader.read_string());
    r.label = std::move(label);
    ZELK_TRY(properties, read_string_vec(reader));
    r.properties = std::move(properties);
    return r;
  });
}

CodecResult<Bytes> encode_constraint_definitions(
    std::span<const ConstraintDefinition> definitions) {
  Bytes out;
  put_count(out, definitions.size());
  // Each definition starts with the same five fields as a request and adds the owned index at the
  // end.
  for (const auto& d : definitions) {
    put_string(out, d.name);
    if (auto r = write_constraint_kind(out, d.kind); !r) return std::unexpected(r.error());
    put_enum(out, static_cast<std::uint8_t>(d.entity));
    put_string(out, d.label);
    write_string_vec(out, d.properties);
    write_optional_string(out, d.owned_index);
  }
  return out;
}

CodecResult<std::vector<ConstraintDefinition>> decode_constraint_definitions(
    std::span<const std::uint8_t> bytes) {
  return decode_whole(bytes, [](Reader& reader) -> CodecResult<std::vector<ConstraintDefinition>> {
    // No definitions at all is still eight bytes of count, so an input with no bytes does not
    // stand for an empty list.
    ZELK_TRY(count, reader.read_count("constraint definition"));
    auto out = reserve_for<ConstraintDefinition>(reader, count, kMinConstraintDefinitionBytes);
    for (std::uint64_t i = 0; i < count; ++i) {
      ZELK_TRY(d, read_constraint_definition(reader));
      out.push_back(std::move(d));
    }
    return out;
  });
}

#undef ZELK_TRY

}  // namespace zelk::store
