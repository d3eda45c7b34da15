// The vector-index section of a snapshot body: the saved state of every
// HNSW vector index as one compact JSON array, so that a reloaded index has
// the very graph (members, levels, neighbour lists, entry point and level
// generator state) it had when the snapshot was taken.
//
// Writing is canonical: entries in the order given (the payload lists node
// indexes, then relationship indexes, each by name), members of every
// object in a fixed order, no white space, floats in their shortest
// round-trip digits (32-bit coordinates with the digits of the 32-bit
// value).
//
// Reading accepts each structure as an object (members in any order,
// unknown members skipped, `entry_point` optional) or as an array of its
// members' values in order; a member given twice, a missing member, a
// number that does not fit its field, an unknown enumeration name or
// anything but white space after the array is refused with a message that
// names the fault and its line and column.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "store/index/vector_index.hpp"

namespace zelk::snapshot {

// Both directions throw std::bad_alloc when memory cannot be had: that is
// the save's or load's to report, never a fault of the section.

// The JSON text of the entries ("[]" for none), or the writer's message.
std::expected<std::string, std::string> encode_vector_section(
    std::span<const store::VectorIndexSnapshot> entries);

// The entries of a section's text; an empty text is the empty list. The
// error is the reader's message, e.g. "duplicate field `name` at line 1
// column 27".
std::expected<std::vector<store::VectorIndexSnapshot>, std::string> decode_vector_section(
    std::span<const std::uint8_t> text);

}  // namespace zelk::snapshot
