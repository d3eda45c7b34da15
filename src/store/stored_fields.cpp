#include "store/stored_fields.hpp"

#include <new>
#include <type_traits>

namespace zelk::store {

namespace {

// Steps over one value with tag `tag` (the record encoding of encoded.hpp:
// 0 to 2 no payload, 3 a varint, 4 eight bytes, 5 and up a length and that
// many bytes), checking that it stays within the record.
inline void skip_payload(std::span<const std::uint8_t> bytes, std::uint8_t tag, std::size_t& pos) {
  std::uint64_t length;
  switch (tag) {
    case 0:
    case 1:
    case 2: return;
    case 3: detail::read_varint(bytes, pos); return;
    case 4: length = 8; break;
    default: length = detail::read_varint(bytes, pos); break;
  }
  if (length > bytes.size() - pos) detail::stored_record_broken();
  pos += static_cast<std::size_t>(length);
}

// The fields of the property list starting at `pos` of `bytes`. Inlined
// into its two callers: a node's fields are read once per node of a scan.
[[gnu::always_inline]] inline void read_fields_at(std::span<const std::uint8_t> bytes,
                                                  std::size_t pos,
                                                  std::span<const std::uint32_t> key_ids,
                                                  ValueRef* out) {
  const std::size_t wanted = key_ids.size();
  // Values are built in place: a value built aside and copied in is read
  // back in wider loads than it was written, which stalls the processor on
  // every field.
  static_assert(std::is_trivially_destructible_v<ValueRef>);
  for (std::size_t k = 0; k < wanted; ++k) new (&out[k]) ValueRef();
  const std::uint64_t count = detail::read_varint(bytes, pos);
  std::size_t left = wanted;
  for (std::uint64_t e = 0; e < count && left > 0; ++e) {
    const std::uint64_t id = detail::read_varint(bytes, pos);
    if (pos >= bytes.size()) detail::stored_record_broken();
    const std::uint8_t tag = bytes[pos++];
    std::size_t first = 0;
    while (first < wanted && key_ids[first] != id) ++first;
    if (first == wanted) {
      skip_payload(bytes, tag, pos);
      continue;
    }
    // A key stands once in a list: every position asking for it gets it.
    // Ints and Strings are read here; the other kinds by read_value, given
    // a copy of the position so that `pos` can stay in a register.
    if (tag == 3) {
      new (&out[first]) ValueRef(ValueRef::of_int(zigzag_decode(detail::read_varint(bytes, pos))));
    } else if (tag == 5) {
      const std::uint64_t length = detail::read_varint(bytes, pos);
      if (length > bytes.size() - pos) detail::stored_record_broken();
      new (&out[first]) ValueRef(ValueRef::of_string(std::string_view(
          reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(length))));
      pos += static_cast<std::size_t>(length);
    } else {
      std::size_t at = pos;
      new (&out[first]) ValueRef(read_value(bytes, tag, at));
      pos = at;
    }
    --left;
    for (std::size_t k = first + 1; k < wanted; ++k) {
      if (key_ids[k] == id) {
        out[k] = out[first];
        --left;
      }
    }
  }
}

// Decodes one entry's value at `pos` (tag already read) into `out`.
[[gnu::always_inline]] inline void read_entry_value(std::span<const std::uint8_t> bytes,
                                                    std::uint8_t tag, std::size_t& pos,
                                                    ValueRef* out) {
  if (tag == 3) {
    new (out) ValueRef(ValueRef::of_int(zigzag_decode(detail::read_varint(bytes, pos))));
  } else if (tag == 5) {
    const std::uint64_t length = detail::read_varint(bytes, pos);
    if (length > bytes.size() - pos) detail::stored_record_broken();
    new (out) ValueRef(ValueRef::of_string(std::string_view(
        reinterpret_cast<const char*>(bytes.data() + pos), static_cast<std::size_t>(length))));
    pos += static_cast<std::size_t>(length);
  } else {
    std::size_t at = pos;
    new (out) ValueRef(read_value(bytes, tag, at));
    pos = at;
  }
}

}  // namespace

void read_node_field(std::span<const std::uint8_t> record, std::uint32_t key_id, ValueRef* out) {
  std::size_t pos = 0;
  const std::uint64_t labels = detail::read_varint(record, pos);
  for (std::uint64_t i = 0; i < labels; ++i) detail::read_varint(record, pos);
  for (std::uint64_t left = detail::read_varint(record, pos); left > 0; --left) {
    const std::uint64_t id = detail::read_varint(record, pos);
    if (pos >= record.size()) detail::stored_record_broken();
    const std::uint8_t tag = record[pos++];
    if (id == key_id) {
      read_entry_value(record, tag, pos, out);
      return;
    }
    skip_payload(record, tag, pos);
  }
  new (out) ValueRef();
}

void NodeFieldReader::start(std::span<const std::uint8_t> record,
                            std::span<const std::uint32_t> key_ids, ValueRef* out) {
  static_assert(std::is_trivially_destructible_v<ValueRef>);
  keys_ = key_ids;
  out_ = out;
  if (record.empty() || key_ids.size() > 64) {
    // A node that is gone reads as all Null; a long list is read whole.
    if (record.empty()) {
      for (std::size_t k = 0; k < key_ids.size(); ++k) new (&out[k]) ValueRef();
    } else {
      read_node_fields(record, key_ids, out);
    }
    met_ = ~std::uint64_t{0};
    return;
  }
  bytes_ = record;
  pos_ = 0;
  const std::uint64_t labels = detail::read_varint(bytes_, pos_);
  for (std::uint64_t i = 0; i < labels; ++i) detail::read_varint(bytes_, pos_);
  entries_left_ = detail::read_varint(bytes_, pos_);
  met_ = 0;
}

void NodeFieldReader::walk_to(std::size_t i) {
  // The walk's state in locals: the values written through out_ could
  // otherwise alias it, and every step would go to memory.
  const std::span<const std::uint8_t> bytes = bytes_;
  const std::span<const std::uint32_t> keys = keys_;
  ValueRef* const out = out_;
  const std::size_t wanted = keys.size();
  std::size_t pos = pos_;
  std::uint64_t left = entries_left_;
  std::uint64_t met = met_;
  while (left > 0) {
    --left;
    const std::uint64_t id = detail::read_varint(bytes, pos);
    if (pos >= bytes.size()) detail::stored_record_broken();
    const std::uint8_t tag = bytes[pos++];
    std::size_t first = 0;
    while (first < wanted && keys[first] != id) ++first;
    if (first == wanted) {
      skip_payload(bytes, tag, pos);
      continue;
    }
    read_entry_value(bytes, tag, pos, &out[first]);
    met |= std::uint64_t{1} << first;
    for (std::size_t k = first + 1; k < wanted; ++k) {
      if (keys[k] == id) {
        out[k] = out[first];
        met |= std::uint64_t{1} << k;
      }
    }
    if ((met >> i) & 1) {
      pos_ = pos;
      entries_left_ = left;
      met_ = met;
      return;
    }
  }
  // The list ended: every field not met is absent (Null).
  for (std::size_t k = 0; k < wanted; ++k) {
    if (((met >> k) & 1) == 0) new (&out[k]) ValueRef();
  }
  entries_left_ = 0;
  met_ = ~std::uint64_t{0};
}

void read_stored_fields(const StoredProps& props, std::span<const std::uint32_t> key_ids,
                        ValueRef* out) {
  read_fields_at(props.bytes(), 0, key_ids, out);
}

void read_node_fields(std::span<const std::uint8_t> record, std::span<const std::uint32_t> key_ids,
                      ValueRef* out) {
  std::size_t pos = 0;
  const std::uint64_t labels = detail::read_varint(record, pos);
  for (std::uint64_t i = 0; i < labels; ++i) detail::read_varint(record, pos);
  read_fields_at(record, pos, key_ids, out);
}

}  // namespace zelk::store
