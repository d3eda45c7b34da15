// Lists read back whole: the decoder that builds a list value in its packed
// form (PropertyList::packed) from elements decoded one at a time.
//
// A snapshot body, a database container's snapshot frame and a log record
// each hold lists in their own encoding. Whatever the encoding, its reader
// decodes one element, the builder appends that element's store codec bytes
// (what write_property_value writes, so the bytes are the canonical ones a
// write stores) and the element is dropped: a list of n integers read back
// takes about 9n bytes, never n values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/codec.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store {

class PackedListBuilder {
 public:
  // A list of `count` elements, with room reserved for `expected_bytes` of
  // element bytes. Running out of memory throws std::bad_alloc.
  PackedListBuilder(std::uint64_t count, std::size_t expected_bytes);

  // Appends one element. An element nested more than kMaxValueNesting - 1
  // levels is a broken invariant: every reader bounds nesting first.
  // Running out of memory throws std::bad_alloc.
  void push(const PropertyValue& element);

  // The list value, once `count` elements were pushed.
  PropertyValue finish() &&;

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t count_ = 0;
  std::uint64_t pushed_ = 0;
  std::size_t depth_ = 1;
};

// The room to reserve for a list of `count` elements whose encoding has
// `remaining` bytes left: integers and floats take 9 bytes, and no element
// takes more than what is left.
inline std::size_t packed_list_room(std::uint64_t count, std::size_t remaining) noexcept {
  const std::uint64_t by_count = count > (UINT64_MAX - 9) / 9 ? UINT64_MAX : count * 9;
  return static_cast<std::size_t>(std::min<std::uint64_t>(by_count, remaining)) + 9;
}

// Reads a list of `count` elements, each by `read_element()` (which answers
// a std::expected of a PropertyValue), into its packed form. An element's
// failure is the list's. Memory that cannot be had for the list's bytes is
// `out_of_memory()`, the road's own error for it; an element reader's own
// allocations are its business.
template <class ReadElement, class OutOfMemory>
auto read_packed_list(std::uint64_t count, std::size_t expected_bytes, ReadElement&& read_element,
                      OutOfMemory&& out_of_memory)
    -> std::expected<PropertyValue, typename std::invoke_result_t<ReadElement&>::error_type> {
  std::optional<PackedListBuilder> list;
  try {
    list.emplace(count, expected_bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(out_of_memory());
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    auto element = read_element();
    if (!element) return std::unexpected(std::move(element.error()));
    try {
      list->push(*element);
    } catch (const std::bad_alloc&) {
      return std::unexpected(out_of_memory());
    }
  }
  return std::move(*list).finish();
}

// A packed list whose bytes do not read back: a broken invariant
// (InternalError).
[[noreturn]] void throw_packed_list_fault();

// Calls `each(const PropertyValue&)` on the elements of a packed list in
// order, each decoded in turn and dropped, so that a packed list is read
// without decoding it whole. `each` answers false to stop; so does this.
template <class Each>
bool for_each_packed_element(const PropertyList& list, Each&& each) {
  Reader reader(list.packed_bytes());
  (void)reader.read_u8();   // the list tag
  (void)reader.read_u64();  // the count: size()
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto element = reader.read_property_value();
    if (!element) throw_packed_list_fault();
    if (!each(static_cast<const PropertyValue&>(*element))) return false;
  }
  return true;
}

// The list value `value` with every list in it that is not packed yet
// (itself, or the values of a map) packed, for events that are kept until
// their transaction commits; any other value as it is.
PropertyValue packed_for_keeping(PropertyValue value);

}  // namespace zelk::store
