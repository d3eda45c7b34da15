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

}  // namespace zelk::store
