// The store codec's byte forms of the four schema records: an index request
// and a constraint request (carried by the CreateIndex and CreateConstraint
// log events), and the index and constraint definition lists (carried by
// snapshots). Each record is encoded into fresh bytes and decoded from a
// whole byte string, which must be consumed exactly.
//
// Primitives are the value codec's (codec.hpp): little-endian integers,
// strings as an 8-byte length and UTF-8 bytes, 8-byte counts. An
// enumeration is one byte holding its variant number plus 1; an optional
// string is a presence byte (0 or 1) and, when present, the string; a
// string list is a count and the strings.
//
// The decoders read untrusted bytes: every count is compared with the
// unread input before anything is reserved, reservations are bounded by
// what the input can hold, option values and property-type terms nest at
// most kMaxSchemaNesting levels, every failure is a Decode error, and
// nothing partly decoded is returned. The encoders refuse, with an Encode
// error, a record nested deeper than the decoders accept, so that nothing
// is written that could not be read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "store/codec.hpp"
#include "store/constraint/constraint_catalog.hpp"
#include "store/index/index_catalog.hpp"

namespace zelk::store {

// Lists and maps inside an option value, and LIST levels of a property-type
// term, nest at most this deep.
inline constexpr std::size_t kMaxSchemaNesting = kMaxValueNesting;

CodecResult<std::vector<std::uint8_t>> encode_index_request(const IndexRequest& request);
CodecResult<IndexRequest> decode_index_request(std::span<const std::uint8_t> bytes);

CodecResult<std::vector<std::uint8_t>> encode_index_definitions(
    std::span<const IndexDefinition> definitions);
CodecResult<std::vector<IndexDefinition>> decode_index_definitions(
    std::span<const std::uint8_t> bytes);

CodecResult<std::vector<std::uint8_t>> encode_constraint_request(const ConstraintRequest& request);
CodecResult<ConstraintRequest> decode_constraint_request(std::span<const std::uint8_t> bytes);

CodecResult<std::vector<std::uint8_t>> encode_constraint_definitions(
    std::span<const ConstraintDefinition> definitions);
CodecResult<std::vector<ConstraintDefinition>> decode_constraint_definitions(
    std::span<const std::uint8_t> bytes);

// ---- field writers: each appends to `out`; the fallible ones leave `out`
// as it was when they fail -------------------------------------------------

void write_optional_string(std::vector<std::uint8_t>& out, const std::optional<std::string>& s);
void write_string_vec(std::vector<std::uint8_t>& out, std::span<const std::string> strings);
CodecResult<void> write_config_map(std::vector<std::uint8_t>& out, const IndexOptions& map);
CodecResult<void> write_config_value(std::vector<std::uint8_t>& out,
                                     const IndexConfigValue& value);
CodecResult<void> write_constraint_kind(std::vector<std::uint8_t>& out, const ConstraintKind& kind);
CodecResult<void> write_property_type_term(std::vector<std::uint8_t>& out,
                                           const StoredPropertyTypeTerm& term);

// ---- field readers over the value codec's Reader ---------------------------

CodecResult<std::optional<std::string>> read_optional_string(Reader& reader);
CodecResult<std::vector<std::string>> read_string_vec(Reader& reader);
CodecResult<StoredIndexKind> read_index_kind(Reader& reader);
CodecResult<StoredIndexEntity> read_index_entity(Reader& reader);
CodecResult<StoredIndexState> read_index_state(Reader& reader);
CodecResult<IndexOptions> read_config_map(Reader& reader);
CodecResult<IndexConfigValue> read_config_value(Reader& reader);
CodecResult<ConstraintKind> read_constraint_kind(Reader& reader);
CodecResult<StoredPropertyTypeTerm> read_property_type_term(Reader& reader);

}  // namespace zelk::store
