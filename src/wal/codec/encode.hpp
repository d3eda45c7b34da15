// The write side of the log's mutation payload: the exact encoded size of
// values and events, and their bytes.
//
// A value is a tag byte and a body, byte for byte the store codec's form
// (store/codec.hpp), so either reader reads what either writer wrote:
//   0 Null | 1 Bool u8 | 2 Int i64 | 3 Float f64 bits | 4 String | 5 List count,
//   values | 6 Map count, (key string, value)* ascending by key bytes |
//   7 Date i32 y, u32 m, u32 d | 8 Time u32 h, m, s, ns, i32 offset |
//   9 LocalTime u32 h, m, s, ns | 10 DateTime date, time, i32 offset |
//   16 DateTime in a named zone: the body of 10, then the zone name string |
//   11 LocalDateTime date, time | 12 Duration i64 months, days, seconds, ns |
//   13 Point f64 x, y, u8 z presence, [f64 z], u32 srid |
//   14 Vector u64 dimension, u8 coordinate code 1..6, count, elements |
//   15 Binary count, byte strings.
// Strings and byte strings are a u64 length and the bytes, counts a u64;
// everything little-endian.
//
// An event is its kind + 1 as a tag byte, then its fields (ids u64, names
// as strings, property lists as a count and (key, value) pairs, string lists
// as a count and strings, schema requests as the store codec's bytes in a
// byte string, flags as one byte).
//
// The size functions add to a running size and must agree with the writers
// byte for byte: a record is allocated at its final size before anything is
// written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "store/mutation.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"
#include "wal/errors.hpp"

namespace zelk::wal::codec {

// The first four bytes of every mutation payload: "ZW1" and NUL.
inline constexpr std::uint8_t kPayloadMagic[4] = {'Z', 'W', '1', 0};

// Adds the value's encoded size. Fails with Encode "payload length overflows
// usize" on overflow, and for a value whose lists and maps nest deeper than
// store::kMaxValueNesting, which no reader accepts ("property value nesting
// exceeds 1000 levels"): such a value must not reach the log, where it would
// make the whole log unreadable.
WalResult<void> size_value(const store::PropertyValue& value, std::size_t& running);
// Appends the value's bytes; never fails.
void write_value(std::vector<std::uint8_t>& out, const store::PropertyValue& value);

// Appends year, month, day (three 4-byte fields) / hour, minute, second,
// nanosecond (four 4-byte fields).
void write_date_fields(std::vector<std::uint8_t>& out, std::int32_t year, std::uint32_t month,
                       std::uint32_t day);
void write_time_fields(std::vector<std::uint8_t>& out, std::uint32_t hour, std::uint32_t minute,
                       std::uint32_t second, std::uint32_t nanosecond);

// Adds 8 + length (a string's or byte string's encoded size).
WalResult<void> size_string(std::size_t& running, std::size_t length);
// Adds the property list's size: 8 + per entry 8 + key length + value size.
WalResult<void> size_properties(std::size_t& running, const store::PropertyMap& properties);
void write_properties(std::vector<std::uint8_t>& out, const store::PropertyMap& properties);

// Adds the event's encoded size. CreateIndex and CreateConstraint encode
// their request with the store codec to learn its length; its failure is
// Encode "CreateIndex encode failed: {}" / "CreateConstraint encode failed:
// {}".
WalResult<void> size_event(const store::MutationEvent& event, std::size_t& running);
// Appends the event's bytes (exactly what size_event counted). Fails only
// where size_event fails; bytes appended before a failure stay in `out`.
WalResult<void> write_event(std::vector<std::uint8_t>& out, const store::MutationEvent& event);

// Writes the event into memory that has room for its size_event bytes and
// answers the end of what it wrote; the record writer's fast path.
WalResult<std::uint8_t*> write_event_into(std::uint8_t* out, const store::MutationEvent& event);

}  // namespace zelk::wal::codec
