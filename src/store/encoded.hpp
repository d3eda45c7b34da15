// The stored form of nodes and relationships: one immutable, reference-
// counted byte block (Blob) per record, the encoders that build it, the
// borrowed views that read it in place, and edit_property and
// rewrite_properties, which rewrite one property or many into a new block.
//
// Record bytes (unsigned LEB128 varints, store/varint.hpp):
//   node:         label count, label ids, property list
//   relationship: source id, target id, type id, property list
//   property list: entry count, then per entry the key id, a tag byte and
//   the payload, ordered by the bytes of the key names (not by id):
//     0 null, 1 false, 2 true, 3 int (zigzag varint), 4 float (8 bytes LE),
//     5 string (varint length, UTF-8), 6 any other value (varint length,
//     its store codec bytes, codec tag first); readers take a tag of 6 or
//     more as 6.
// Names are ids of the graph's dictionaries. The stored form lives only in
// memory and only this file writes it, so its readers trust it: bytes that
// do not read are a broken invariant (InternalError), not an error value.
//
// Views borrow the block and the dictionaries: they must not outlive the
// graph version they were taken from. None of them copies record bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "store/dict.hpp"
#include "store/types/graph.hpp"
#include "store/types/name.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"
#include "store/types/view_value.hpp"
#include "store/varint.hpp"

namespace zelk::store {

// One heap block: a 32-bit atomic word holding the reference count in its
// low 24 bits and, in its high 8 bits, the length of a record under 255
// bytes (most records; the block then has a 4-byte header), or 255; then
// for a longer record the length in 32 bits (8-byte header), or
// 0xFFFFFFFF and the length in 64 bits (16-byte header); then the record
// bytes, which never change. Copying shares the block; the last holder
// frees it.
class Blob {
 public:
  // A new block holding a copy of `bytes`, count 1. A length whose block
  // would pass 0x7FFFFFFFFFFFFFF8 bytes is a broken invariant.
  static Blob make(std::span<const std::uint8_t> bytes);

  Blob(const Blob& other) noexcept : block_(other.block_) { retain(); }
  Blob(Blob&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Blob& operator=(const Blob& other) noexcept;
  Blob& operator=(Blob&& other) noexcept;
  ~Blob() { release(); }

  std::span<const std::uint8_t> bytes() const noexcept {
    const std::uint32_t tiny = word() >> kCountBits;
    if (tiny != kLongLength) return {block_ + 4, tiny};
    const std::size_t length = long_size();
    return {block_ + header_size_for(length), length};
  }
  std::size_t size() const noexcept {
    const std::uint32_t tiny = word() >> kCountBits;
    return tiny != kLongLength ? tiny : long_size();
  }
  std::size_t header_size() const noexcept { return header_size_for(size()); }
  // 4 for a length below 255, 8 below 0xFFFFFFFF, else 16.
  static constexpr std::size_t header_size_for(std::uint64_t length) noexcept {
    return length < kLongLength ? 4 : length < 0xFFFFFFFFu ? 8 : 16;
  }

  // The current count (diagnostics and tests).
  std::uint32_t ref_count() const noexcept { return word() & kCountMask; }
  // Whether both hold the same block.
  bool same_block(const Blob& other) const noexcept { return block_ == other.block_; }

  // A new block of `length` record bytes, count 1, whose bytes the caller
  // writes through `*bytes` before the block is shared; limits as for make.
  static Blob make_for_writing(std::size_t length, std::uint8_t** bytes);

 private:
  friend class BlobSlot;
  explicit Blob(std::uint8_t* block) noexcept : block_(block) {}
  static constexpr unsigned kCountBits = 24;
  static constexpr std::uint32_t kCountMask = (std::uint32_t{1} << kCountBits) - 1;
  static constexpr std::uint32_t kLongLength = 0xFF;
  std::atomic<std::uint32_t>& count() const noexcept {
    return *reinterpret_cast<std::atomic<std::uint32_t>*>(block_);
  }
  // The count and tiny length word. The length bits never change while the
  // block lives, so a relaxed load reads them right.
  std::uint32_t word() const noexcept { return count().load(std::memory_order_relaxed); }
  std::size_t long_size() const noexcept {
    std::uint32_t small;
    std::memcpy(&small, block_ + 4, 4);
    if (small != 0xFFFFFFFFu) return small;
    std::uint64_t large;
    std::memcpy(&large, block_ + 8, 8);
    return static_cast<std::size_t>(large);
  }
  void retain() const noexcept;
  void release() noexcept;

  std::uint8_t* block_;  // null only after a move
};

// A record slot of the graph: one Blob or nothing, in the 8 bytes of one
// block pointer (an optional Blob would take 16), so that a slot vector
// costs one word per id.
class BlobSlot {
 public:
  BlobSlot() noexcept : blob_(nullptr) {}
  BlobSlot(Blob blob) noexcept : blob_(std::move(blob)) {}  // NOLINT: a filled slot

  bool has_value() const noexcept { return blob_.block_ != nullptr; }
  explicit operator bool() const noexcept { return has_value(); }
  // The held block; only for a filled slot.
  const Blob& operator*() const noexcept { return blob_; }
  const Blob* operator->() const noexcept { return &blob_; }
  // Empties the slot (the block is released).
  void reset() noexcept { blob_.release(); }
  // Fills the slot with `blob` and answers the block it held, if any.
  std::optional<Blob> exchange(Blob blob) noexcept {
    std::optional<Blob> previous;
    if (has_value()) previous.emplace(std::move(blob_));
    blob_ = std::move(blob);
    return previous;
  }

 private:
  Blob blob_;  // a null block when empty
};

static_assert(sizeof(BlobSlot) == sizeof(void*));

// The graph's three name dictionaries, as the views read them.
struct NamesContext {
  const NameDict* label_names = nullptr;
  const NameDict* relationship_type_names = nullptr;
  const NameDict* property_key_names = nullptr;
};

// ---- encoding -------------------------------------------------------------

// A node record (the id is not encoded). Labels and keys the dictionaries
// lack are added to them.
Blob encode_node(const Labels& labels, const PropertyMap& properties, NameDict& label_names,
                 NameDict& property_key_names);
inline Blob encode_node(const NodeRecord& record, NameDict& label_names,
                        NameDict& property_key_names) {
  return encode_node(record.labels, record.properties, label_names, property_key_names);
}

// Encodes the node records of one batch, each to exactly the bytes
// encode_node gives it, adding labels and keys the dictionaries lack in the
// same order. The ids of the last record's labels and of the key met at
// each position of a map are kept, so records of one batch (same labels,
// keys mostly in the same order) read no dictionary; one buffer serves the
// batch. Use from one thread at a time, with no one else changing the two
// dictionaries meanwhile.
class NodeBatchEncoder {
 public:
  NodeBatchEncoder(NameDict& label_names, NameDict& property_key_names) noexcept
      : label_names_(label_names), property_key_names_(property_key_names) {}

  Blob encode(const Labels& labels, const PropertyMap& properties);

 private:
  NameDict& label_names_;
  NameDict& property_key_names_;
  std::optional<Labels> labels_;  // the labels whose ids label_ids_ holds
  std::vector<std::uint32_t> label_ids_;
  std::vector<std::pair<Name, std::uint32_t>> key_at_;  // the key last met at each position
  std::vector<std::uint8_t> buf_;
};

// A relationship record. The type and keys the dictionaries lack are added.
Blob encode_relationship(std::uint64_t src, std::uint64_t dst, Name rel_type,
                         const PropertyMap& properties, NameDict& relationship_type_names,
                         NameDict& property_key_names);

// The property-key ids of a run of records, each key looked up in the
// dictionary once: the first record holding a key adds it, as encoding the
// records one by one would, and later records reuse the id.
class KeyIdCache {
 public:
  explicit KeyIdCache(NameDict& property_key_names) noexcept : dict_(&property_key_names) {}
  std::uint32_t id(Name key) {
    for (std::size_t i = 0; i < size_; ++i) {
      if (names_[i] == key) return ids_[i];
    }
    return miss(key);
  }

 private:
  std::uint32_t miss(Name key);
  static constexpr std::size_t kKept = 16;
  NameDict* dict_;
  std::size_t size_ = 0;
  Name names_[kKept];
  std::uint32_t ids_[kKept] = {};
};

// A relationship record as encode_relationship writes it (the same bytes),
// for a type whose dictionary id is known, keys looked up through `keys`.
// Plain values (null, bool, int, float, string) are written straight into
// the new block.
Blob encode_relationship_with_ids(std::uint64_t src, std::uint64_t dst, std::uint32_t type_id,
                                  const PropertyMap& properties, KeyIdCache& keys);

// Appends a property list for the entries of `properties`, in their order.
void write_props(std::vector<std::uint8_t>& out, const PropertyMap& properties,
                 NameDict& property_key_names);

// Appends one tagged value.
void write_value(std::vector<std::uint8_t>& out, const PropertyValue& value);

// Reads the payload of a value with tag `tag` at `pos` and advances `pos`.
ValueRef read_value(std::span<const std::uint8_t> bytes, std::uint8_t tag, std::size_t& pos);

// The capacity of this thread's encoding buffer (tests): kept up to 1 MiB
// between encodes, released above.
std::size_t scratch_capacity() noexcept;
inline constexpr std::size_t kScratchKeepLimit = 1 << 20;

// ---- reading --------------------------------------------------------------

namespace detail {
[[noreturn]] void stored_record_broken();
// A varint of a stored record; running past its bytes is a broken invariant.
inline std::uint64_t read_varint(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  if (pos < bytes.size() && bytes[pos] < 0x80) return bytes[pos++];
  auto v = decode_uleb128(bytes, pos);
  if (!v) stored_record_broken();
  return *v;
}
// Steps over the payload of a value with tag `tag`.
void skip_value(std::span<const std::uint8_t> bytes, std::uint8_t tag, std::size_t& pos);
}  // namespace detail

class StoredPropsIter;

// One property list (count first) and the property-key dictionary.
class StoredProps {
 public:
  StoredProps(std::span<const std::uint8_t> bytes, const NameDict& property_key_names) noexcept
      : bytes_(bytes), keys_(&property_key_names) {}

  // The value of `key`, or nothing. A name the dictionary lacks answers
  // without reading the record.
  std::optional<ValueRef> get(std::string_view key) const;
  // The value of the key with this dictionary id, or nothing.
  std::optional<ValueRef> get_by_id(std::uint32_t key_id) const;
  std::size_t size() const;
  StoredPropsIter iter() const;
  PropertyMap to_owned() const;

  std::span<const std::uint8_t> bytes() const noexcept { return bytes_; }
  const NameDict& property_key_names() const noexcept { return *keys_; }

 private:
  std::span<const std::uint8_t> bytes_;
  const NameDict* keys_;
};

class StoredPropsIter {
 public:
  explicit StoredPropsIter(const StoredProps& props);

  // The next (key, value) pair in stored order, or nothing after the last.
  std::optional<std::pair<Name, ValueRef>> next();
  // The same walk, the key id instead of the name.
  std::optional<std::pair<std::uint32_t, ValueRef>> next_id();
  std::uint64_t left() const noexcept { return left_; }

 private:
  StoredProps props_;
  std::size_t pos_ = 0;
  std::uint64_t left_ = 0;
};

// The label ids of a node and the label dictionary.
class StoredLabels {
 public:
  StoredLabels(std::span<const std::uint8_t> id_bytes, std::size_t count,
               const NameDict& label_names) noexcept
      : bytes_(id_bytes), count_(count), labels_(&label_names) {}

  std::size_t size() const noexcept { return count_; }
  bool contains_id(std::uint32_t id) const;
  // The label ids in ascending order.
  std::vector<std::uint32_t> sorted_ids() const;
  std::span<const std::uint8_t> id_bytes() const noexcept { return bytes_; }
  const NameDict& label_names() const noexcept { return *labels_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t count_;
  const NameDict* labels_;
};

// The label names of a node, one by one in stored order, over stored ids or
// an owned list.
class LabelNames {
 public:
  explicit LabelNames(const StoredLabels& labels) noexcept
      : bytes_(labels.id_bytes()), labels_(&labels.label_names()), left_(labels.size()) {}
  explicit LabelNames(std::span<const Name> names) noexcept : owned_(names), left_(names.size()) {}

  std::optional<Name> next();

 private:
  std::span<const std::uint8_t> bytes_;
  const NameDict* labels_ = nullptr;  // null: owned_
  std::span<const Name> owned_;
  std::size_t pos_ = 0;
  std::size_t left_;
};

class StoredNode {
 public:
  StoredNode(std::span<const std::uint8_t> record, const NamesContext& names,
             std::uint64_t id) noexcept
      : bytes_(record), names_(names), id_(id) {}
  StoredNode(const Blob& blob, const NamesContext& names, std::uint64_t id) noexcept
      : StoredNode(blob.bytes(), names, id) {}

  std::uint64_t id() const noexcept { return id_; }
  std::pair<StoredLabels, StoredProps> split() const;
  StoredLabels labels() const { return split().first; }
  StoredProps props() const { return split().second; }
  NodeRecord to_record() const;
  const NamesContext& names() const noexcept { return names_; }

 private:
  std::span<const std::uint8_t> bytes_;
  NamesContext names_;
  std::uint64_t id_;
};

class StoredRel {
 public:
  // Reads the source, target and type id off the block.
  StoredRel(const Blob& blob, const NamesContext& names, std::uint64_t id)
      : StoredRel(blob.bytes(), names, id) {}
  StoredRel(std::span<const std::uint8_t> record, const NamesContext& names, std::uint64_t id);

  std::uint64_t id() const noexcept { return id_; }
  std::uint64_t src() const noexcept { return src_; }
  std::uint64_t dst() const noexcept { return dst_; }
  std::uint32_t type_id() const noexcept { return type_id_; }
  // The type's shared name from the relationship-type dictionary.
  Name rel_type() const;
  StoredProps props() const noexcept { return {props_, *names_.property_key_names}; }
  RelationshipRecord to_record() const;
  const NamesContext& names() const noexcept { return names_; }

 private:
  std::span<const std::uint8_t> props_;
  NamesContext names_;
  std::uint64_t id_;
  std::uint64_t src_ = 0;
  std::uint64_t dst_ = 0;
  std::uint32_t type_id_ = 0;
};

// ---- rewriting ------------------------------------------------------------

struct PropertyEdit {
  Blob blob;                              // the rewritten record
  std::optional<PropertyValue> previous;  // the key's value before, if any
};

// Sets (`new_value` non-null) or removes (null) the property `key` of a
// record, returning the rewritten block and the previous value, or nothing
// when the record stays as it is (removal of an absent key). A replaced
// value keeps its position; a new key goes where its name sorts, whatever
// its id. A key the dictionary lacks is interned and added.
std::optional<PropertyEdit> edit_property(const Blob& record, bool is_relationship,
                                          NameDict& property_key_names, std::string_view key,
                                          const PropertyValue* new_value);
// The same for an interned key, which needs no lookup by its text.
std::optional<PropertyEdit> edit_property(const Blob& record, bool is_relationship,
                                          NameDict& property_key_names, Name key,
                                          const PropertyValue* new_value);

// One key's outcome in rewrite_properties: its new value, or null for a key
// the record is to lose.
struct PropertyRewrite {
  Name key;
  const PropertyValue* value;
};

// A copy of the record with every key of `rewrites` (sorted by the bytes of
// their names, each key once) given its value or removed, in one pass over
// the record: the entries it keeps are copied as they are, a new key goes
// where its name sorts. The key of every value must already be in the
// dictionary (the caller adds them in the order their ids are due).
Blob rewrite_properties(const Blob& record, bool is_relationship, const NameDict& property_key_names,
                        std::span<const PropertyRewrite> rewrites);

}  // namespace zelk::store
