// Several properties of one stored record read in a single walk of its
// property list, for scans that need a few values of every node: each
// walk over the entries decodes only the asked-for values and skips the
// rest, and stops once every asked-for key was met.
#pragma once

#include <cstdint>
#include <span>

#include "store/encoded.hpp"

namespace zelk::store {

// out[i] gets the value of the key with dictionary id key_ids[i], Null when
// the list lacks it; a key asked for twice is given twice. `out` holds at
// least key_ids.size() values; they borrow the record's bytes.
void read_stored_fields(const StoredProps& props, std::span<const std::uint32_t> key_ids,
                        ValueRef* out);
// The same for the property list of a node record (its labels stepped
// over), given the record's bytes.
void read_node_fields(std::span<const std::uint8_t> record, std::span<const std::uint32_t> key_ids,
                      ValueRef* out);

// The same for one key: *out gets its value (Null when the list lacks it).
// The walk stops at the key.
void read_node_field(std::span<const std::uint8_t> record, std::uint32_t key_id, ValueRef* out);

// The same read done as far as needed: reach(i) walks the node record's
// property list on from where the last walk stopped until field i is met
// (or the list ends), so a reader that may stop after its first fields
// never decodes the entries behind them. out[i] holds the field's value
// once reach(i) returned (Null when the list lacks it); entries of fields
// not asked for yet are kept as they are passed. out[i] is not to be read
// before reach(i).
class NodeFieldReader {
 public:
  // Starts on the record's bytes (an empty span: every field Null).
  // Up to 64 fields are followed one by one; more are read at once.
  void start(std::span<const std::uint8_t> record, std::span<const std::uint32_t> key_ids,
             ValueRef* out);
  void reach(std::size_t i) {
    // Past 64 fields the whole list was read at start.
    if (i >= 64 || ((met_ >> i) & 1) != 0) return;
    walk_to(i);
  }

 private:
  void walk_to(std::size_t i);

  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::uint64_t entries_left_ = 0;
  std::span<const std::uint32_t> keys_;
  ValueRef* out_ = nullptr;
  std::uint64_t met_ = 0;  // bit i: out[i] is final
};

}  // namespace zelk::store
