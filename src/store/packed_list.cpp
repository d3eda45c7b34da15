/*
 * Produces lists in packed form, one buffer of codec bytes, either element by element or from a
 * list value already in memory. The builder writes the tag and count first, push appends each
 * element behind them, and finish hands the buffer over once the count is met.
 */
#include "store/packed_list.hpp"

#include <bit>
#include <cstring>

#include "util/internal_error.hpp"

namespace zelk::store {

PackedListBuilder::PackedListBuilder(std::uint64_t count, std::size_t expected_bytes) : count_(count) {
  bytes_.reserve(expected_bytes);
  bytes_.push_back(codec_tag::kList);
  std::uint64_t le = count;
  // The count is stored low byte first on every host, so a count of 3 is a 3 followed by seven
  // zero bytes.
  if constexpr (std::endian::native == std::endian::big) le = std::byteswap(le);
  const auto* p = reinterpret_cast<const std::uint8_t*>(&le);
  bytes_.insert(bytes_.end(), p, p + sizeof le);
}

void PackedListBuilder::push(const PropertyValue& element) {
  const auto kind = element.kind();
  if (kind == PropertyValue::Kind::List || kind == PropertyValue::Kind::Map) {
    depth_ = std::max(depth_, nesting_depth(element) + 1);
    if (depth_ > kMaxValueNesting) throw InternalError("a list read back nests within the store's bound");
  }
  if (!write_property_value(bytes_, element)) {
    throw InternalError("a list element read back encodes");
  }
  ++pushed_;
}

PropertyValue PackedListBuilder::finish() && {
  if (pushed_ != count_) throw InternalError("a packed list gets every element it announced");
  // The room reserved was a guess: a list that came out much smaller gives
  // the rest back (when a smaller block can be had).
  if (bytes_.capacity() - bytes_.size() > bytes_.size() / 4) {
    try {
      bytes_.shrink_to_fit();
    } catch (const std::bad_alloc&) {
    }
  }
  return PropertyValue(PropertyList::packed(std::move(bytes_), static_cast<std::size_t>(count_), depth_));
}

void throw_packed_list_fault() {
  throw InternalError("a packed list's elements decode: it was encoded by this process");
}

namespace {

PropertyValue pack_list(const PropertyList& list, const PropertyValue& value) {
  // A packed list has at least its nine header bytes, even with no elements, so empty bytes mean
  // not packed yet.
  if (!list.packed_bytes().empty()) return value;
  std::vector<std::uint8_t> bytes;
  // A value the store took is never nested too deeply to encode.
  if (!write_property_value(bytes, value)) return value;
  return PropertyValue(PropertyList::packed(std::move(bytes), list.size(), nesting_depth(value)));
}

}  // namespace

PropertyValue packed_for_keeping(PropertyValue value) {
  if (const auto* list = value.get_if<PropertyList>()) return pack_list(*list, value);
  if (auto* map = value.get_if<PropertyValue::Map>()) {
    for (auto& [key, element] : *map) {
      // The new value is complete before the assignment replaces the one `list` points into.
      if (const auto* list = element.get_if<PropertyList>()) element = pack_list(*list, element);
    }
  }
  return value;
}

}  // namespace zelk::store
