/*
 * Packs nodes and relationships into compact byte records held in reference-counted blocks, and
 * reads, edits and rewrites them. A node record starts with a label count and label ids, a
 * relationship record with src, dst and type id; after either come a property count and, per
 * property, a key id, a tag byte and a payload. Names are stored as dictionary ids, so a record
 * makes sense only with the dictionaries it was encoded against. Encoding goes through a
 * per-thread buffer, a batch encoder's own buffer, or straight into a measured block. Reading
 * moves a position forward over the bytes, and an edit builds a new Blob, leaving the old one
 * unchanged.
 */
#include "store/encoded.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "store/block_pool.hpp"
#include "store/codec.hpp"
#include "store/intern.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The tag byte after each key id. False and true have a tag each, so they need no payload, as null
// needs none. Writers, plain_value_size, skip_value and read_value must agree on these numbers and
// on the payload that follows each.
constexpr std::uint8_t kTagNull = 0;
constexpr std::uint8_t kTagFalse = 1;
constexpr std::uint8_t kTagTrue = 2;
constexpr std::uint8_t kTagInt = 3;
constexpr std::uint8_t kTagFloat = 4;
constexpr std::uint8_t kTagString = 5;
constexpr std::uint8_t kTagOther = 6;

// Bound on header plus contents. It is tested as length > limit - header, so the sum is not formed
// before it is known to fit.
constexpr std::uint64_t kMaxBlockSize = 0x7FFFFFFFFFFFFFF8ULL;

// The per-thread encoding buffer. Every encoder builds its record here and
// copies it once into an exactly sized block; the buffer keeps its memory
// for the next encode unless it grew past kScratchKeepLimit.
struct Scratch {
  Bytes buf;
  // Set while a ScratchLease is alive on this thread.
  bool busy = false;
};
thread_local Scratch t_scratch;

// The calling thread's buffer. Kept out of line so that an encoder holds
// the buffer's address once: inlined, the compiler derives the thread-local
// address anew after every call the encoder makes.
[[gnu::noinline]] Scratch& thread_scratch() noexcept { return t_scratch; }

// Exclusive use of the thread's buffer for one scope. A second lease on the same thread while the
// first lives breaks the invariant, since it would clear a half-built record; so write_value and
// write_props, which run under a lease, take the buffer as a parameter.
class ScratchLease {
 public:
  ScratchLease() : s_(thread_scratch()) {
    check_invariant(!s_.busy, "the record encoding buffer is not in use already");
    s_.busy = true;
    s_.buf.clear();
  }
  ~ScratchLease() {
    s_.buf.clear();
    // clear() keeps the capacity, so swapping with a temporary is what gives the memory back: one
    // huge record does not hold its memory for the life of the thread.
    if (s_.buf.capacity() > kScratchKeepLimit) Bytes().swap(s_.buf);
    s_.busy = false;
  }
  // A copy's destructor would clear the buffer and reset busy while the first lease is still in
  // use.
  ScratchLease(const ScratchLease&) = delete;
  ScratchLease& operator=(const ScratchLease&) = delete;

  Bytes& buf() noexcept { return s_.buf; }

 private:
  Scratch& s_;
};

std::uint8_t read_tag(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  if (pos >= bytes.size()) detail::stored_record_broken();
  return bytes[pos++];
}

// Checks that `length` bytes follow `pos` and returns where they start.
std::size_t take(std::span<const std::uint8_t> bytes, std::size_t& pos, std::uint64_t length) {
  // Compared with what is left, because pos + length could wrap for a damaged 64-bit length. With
  // 10 bytes and pos 7, a length of 3 passes and 4 throws. pos must not be past the end, or the
  // subtraction itself wraps.
  if (length > bytes.size() - pos) detail::stored_record_broken();
  std::size_t start = pos;
  pos += static_cast<std::size_t>(length);
  return start;
}

std::uint32_t read_id(std::span<const std::uint8_t> bytes, std::size_t& pos) {
  std::uint64_t id = detail::read_varint(bytes, pos);
  // Dictionary ids have 32 bits; a larger number is reported, since cutting it down would name
  // some other entry.
  if (id > std::numeric_limits<std::uint32_t>::max()) detail::stored_record_broken();
  return static_cast<std::uint32_t>(id);
}

// Where the property list of a record starts.
std::size_t props_start(std::span<const std::uint8_t> bytes, bool is_relationship) {
  std::size_t pos = 0;
  // A relationship has three varints before its properties. A node has its label count, read here,
  // and then that many ids: with two labels, three varints are passed in all.
  std::uint64_t skip = is_relationship ? 3 : detail::read_varint(bytes, pos);
  for (std::uint64_t i = 0; i < skip; ++i) detail::read_varint(bytes, pos);
  return pos;
}

}  // namespace

// ---- Blob -----------------------------------------------------------------

Blob Blob::make(std::span<const std::uint8_t> bytes) {
  const std::uint64_t length = bytes.size();
  const std::size_t header = header_size_for(length);
  if (length > kMaxBlockSize - header) throw InternalError("record size fits the address space");
  auto* block = static_cast<std::uint8_t*>(block_pool::allocate(header + bytes.size()));
  // The first word holds the reference count in its low kCountBits bits and, above them, the
  // length itself when the header is 4 bytes, or the marker kLongLength when the length is kept
  // further on.
  const std::uint32_t tiny = header == 4 ? static_cast<std::uint32_t>(length) : kLongLength;
  // The count starts at 1, and the Blob returned below takes over that reference without a retain.
  new (block) std::atomic<std::uint32_t>((tiny << kCountBits) | 1);
  if (header != 4) {
    // The second word saturates: a length of 0xFFFFFFFF or more is stored as 0xFFFFFFFF, and the
    // 16-byte header holds the full length in its last 8 bytes.
    const std::uint32_t small = length < 0xFFFFFFFFu ? static_cast<std::uint32_t>(length) : 0xFFFFFFFFu;
    std::memcpy(block + 4, &small, 4);
  }
  if (header == 16) std::memcpy(block + 8, &length, 8);
  // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(block + header, bytes.data(), bytes.size());
  return Blob(block);
}

// Lays out the same header as make but leaves the contents unset and points *bytes at them. The
// caller must fill exactly `length` bytes before anyone reads the record.
Blob Blob::make_for_writing(std::size_t length, std::uint8_t** bytes) {
  const std::size_t header = header_size_for(length);
  if (length > kMaxBlockSize - header) throw InternalError("record size fits the address space");
  auto* block = static_cast<std::uint8_t*>(block_pool::allocate(header + length));
  const std::uint32_t tiny = header == 4 ? static_cast<std::uint32_t>(length) : kLongLength;
  new (block) std::atomic<std::uint32_t>((tiny << kCountBits) | 1);
  if (header != 4) {
    const std::uint32_t small = length < 0xFFFFFFFFu ? static_cast<std::uint32_t>(length) : 0xFFFFFFFFu;
    std::memcpy(block + 4, &small, 4);
  }
  if (header == 16) {
    const std::uint64_t wide = length;
    std::memcpy(block + 8, &wide, 8);
  }
  *bytes = block + header;
  return Blob(block);
}

Blob& Blob::operator=(const Blob& other) noexcept {
  // Comparing blocks rather than handles covers self-assignment and also two handles on one block,
  // where the count is already right.
  if (block_ != other.block_) {
    other.retain();
    release();
    block_ = other.block_;
  }
  return *this;
}

Blob& Blob::operator=(Blob&& other) noexcept {
  if (this != &other) {
    release();
    // The reference moves over, so there is no retain. If two handles shared one block with a
    // count of 2, the release above leaves 1, which this handle now owns.
    block_ = std::exchange(other.block_, nullptr);
  }
  return *this;
}

void Blob::retain() const noexcept {
  if (!block_) return;
  // Relaxed is enough: this handle already holds a reference, so the block cannot be freed
  // meanwhile, and nothing is published through the count.
  std::uint32_t before = count().fetch_add(1, std::memory_order_relaxed);
  // A count that reached 2^23 means a leak of references (a block is held
  // by the graph versions sharing it, never by millions of holders); stop
  // before it can run into the length bits and free a block still held.
  if (before & (std::uint32_t{1} << (kCountBits - 1))) std::abort();
}

void Blob::release() noexcept {
  if (!block_) return;
  // fetch_sub answers the word as it was before, and the mask drops the length bits, so 1 means
  // this was the last holder. The release half orders each holder's reads before the free, the
  // acquire half lets the last holder see them done.
  if ((count().fetch_sub(1, std::memory_order_acq_rel) & kCountMask) == 1) {
    // The length lives in the block, so it is read before the block goes back; header plus length
    // is the size it was allocated with.
    const std::size_t length = size();
    block_pool::deallocate(block_, header_size_for(length) + length);
  }
  // A later release of the same handle, such as by its destructor, then does nothing.
  block_ = nullptr;
}

// ---- encoding -------------------------------------------------------------

void write_value(Bytes& out, const PropertyValue& value) {
  using K = PropertyValue::Kind;
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null:
      out.push_back(kTagNull);
      return;
    case K::Bool:
      out.push_back(std::get<bool>(s) ? kTagTrue : kTagFalse);
      return;
    case K::Int:
      out.push_back(kTagInt);
      // Zigzag keeps small negative numbers short: -3 becomes 5 and takes one byte, where its
      // two's complement pattern would take ten.
      encode_uleb128(out, zigzag_encode(std::get<std::int64_t>(s)));
      return;
    case K::Float: {
      out.push_back(kTagFloat);
      std::uint64_t bits = std::bit_cast<std::uint64_t>(std::get<double>(s));
      std::uint8_t le[8];
      // Low byte first whatever the machine's byte order. The exact bits are kept, so -0.0 and NaN
      // patterns survive; read_value puts them together in the same order.
      for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(bits >> (8 * i));
      out.insert(out.end(), le, le + 8);
      return;
    }
    case K::String: {
      const auto& str = std::get<std::string>(s);
      out.push_back(kTagString);
      encode_uleb128(out, str.size());
      out.insert(out.end(), str.begin(), str.end());
      return;
    }
    default: {
      // The codec bytes go straight into the record after their length,
      // which is measured first.
      auto size = property_value_encoded_size(value);
      if (!size) throw InternalError("a property value encodes: lengths fit in u64");
      out.push_back(kTagOther);
      encode_uleb128(out, *size);
      std::size_t before = out.size();
      auto written = write_property_value(out, value);
      // The length is already in front of these bytes. If it differed from what was written, a
      // reader would take every later entry from the wrong place.
      check_invariant(written.has_value() && out.size() - before == *size,
                      "a property value encodes: lengths fit in u64");
      return;
    }
  }
}

// Entries are written in the map's order. edit_entry's early stop and the merge in
// rewrite_properties both need the entries sorted by key text. A key new to the dictionary gets
// its id here.
void write_props(Bytes& out, const PropertyMap& properties, NameDict& property_key_names) {
  encode_uleb128(out, properties.size());
  for (const auto& [key, value] : properties) {
    encode_uleb128(out, property_key_names.id_or_insert(key));
    write_value(out, value);
  }
}

Blob encode_node(const Labels& labels, const PropertyMap& properties, NameDict& label_names,
                 NameDict& property_key_names) {
  ScratchLease scratch;
  Bytes& buf = scratch.buf();
  encode_uleb128(buf, labels.size());
  for (Name label : labels) encode_uleb128(buf, label_names.id_or_insert(label));
  write_props(buf, properties, property_key_names);
  // The buffer is copied into an exactly sized block before the lease ends and clears it.
  return Blob::make(buf);
}

Blob NodeBatchEncoder::encode(const Labels& labels, const PropertyMap& properties) {
  // Label ids are kept from the node before, so a run of nodes with equal labels looks them up
  // once. Any difference looks up the whole list again. Dictionary ids are never reassigned, so
  // kept ids stay right.
  if (!labels_ || !(*labels_ == labels)) {
    label_ids_.clear();
    for (Name label : labels) label_ids_.push_back(label_names_.id_or_insert(label));
    labels_ = labels;
  }
  buf_.clear();
  encode_uleb128(buf_, label_ids_.size());
  for (std::uint32_t id : label_ids_) encode_uleb128(buf_, id);
  encode_uleb128(buf_, properties.size());
  std::size_t at = 0;
  for (const auto& [key, value] : properties) {
    // Key ids are remembered by position in the map. After a node with keys a, b, a node with a, c
    // finds a in place and looks up only c, which then replaces b at position 1.
    if (at == key_at_.size()) key_at_.emplace_back(key, property_key_names_.id_or_insert(key));
    if (!(key_at_[at].first == key)) key_at_[at] = {key, property_key_names_.id_or_insert(key)};
    encode_uleb128(buf_, key_at_[at].second);
    write_value(buf_, value);
    ++at;
  }
  Blob blob = Blob::make(buf_);
  // This encoder has its own buffer and takes no lease, so it drops an oversized one itself.
  if (buf_.capacity() > kScratchKeepLimit) Bytes().swap(buf_);
  return blob;
}

Blob encode_relationship(std::uint64_t src, std::uint64_t dst, Name rel_type,
                         const PropertyMap& properties, NameDict& relationship_type_names,
                         NameDict& property_key_names) {
  ScratchLease scratch;
  Bytes& buf = scratch.buf();
  // StoredRel's constructor and props_start count on exactly these three varints in this order.
  encode_uleb128(buf, src);
  encode_uleb128(buf, dst);
  encode_uleb128(buf, relationship_type_names.id_or_insert(rel_type));
  write_props(buf, properties, property_key_names);
  return Blob::make(buf);
}

std::uint32_t KeyIdCache::miss(Name key) {
  const std::uint32_t id = dict_->id_or_insert(key);
  // The first kKept keys to miss are kept and none is replaced; after that, a miss goes to the
  // dictionary each time.
  if (size_ < kKept) {
    names_[size_] = key;
    ids_[size_] = id;
    ++size_;
  }
  return id;
}

namespace {

// The bytes write_value writes for a plain value (null, bool, int, float,
// string), or 0 for any other value.
std::size_t plain_value_size(const PropertyValue& value) noexcept {
  using K = PropertyValue::Kind;
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null:
    case K::Bool:
      return 1;
    case K::Int:
      // For example, 64 zigzags to 128, which needs two varint bytes, so the value takes 3 with
      // its tag. A plain value has at least its tag, so 0 is free to mean "not plain".
      return 1 + uleb128_size(zigzag_encode(std::get<std::int64_t>(s)));
    case K::Float:
      return 9;
    case K::String: {
      const std::size_t n = std::get<std::string>(s).size();
      return 1 + uleb128_size(n) + n;
    }
    default:
      return 0;
  }
}

// Writes a plain value at `out` as write_value would; answers the bytes written.
std::size_t put_plain_value(std::uint8_t* out, const PropertyValue& value) noexcept {
  using K = PropertyValue::Kind;
  const auto& s = value.storage();
  switch (value.kind()) {
    case K::Null:
      *out = kTagNull;
      return 1;
    case K::Bool:
      *out = std::get<bool>(s) ? kTagTrue : kTagFalse;
      return 1;
    case K::Int:
      *out = kTagInt;
      return 1 + encode_uleb128(out + 1, zigzag_encode(std::get<std::int64_t>(s)));
    case K::Float: {
      *out = kTagFloat;
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(std::get<double>(s));
      for (int i = 0; i < 8; ++i) out[1 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
      return 9;
    }
    // Strings only: the caller must have ruled out other kinds with plain_value_size. Otherwise
    // std::get would throw inside a noexcept function and end the process.
    default: {
      const auto& str = std::get<std::string>(s);
      *out = kTagString;
      std::size_t n = 1 + encode_uleb128(out + 1, str.size());
      if (!str.empty()) std::memcpy(out + n, str.data(), str.size());
      return n + str.size();
    }
  }
}

}  // namespace

// Measures the record first and, when all values are plain and there are at most kDirect of them,
// writes it once into its final block. Otherwise it falls back to the thread's buffer. Both ways
// give the same bytes.
Blob encode_relationship_with_ids(std::uint64_t src, std::uint64_t dst, std::uint32_t type_id,
                                  const PropertyMap& properties, KeyIdCache& keys) {
  // Keys are looked up in entry order, as write_props looks them up, so a
  // key new to the dictionary gets the id it would get there.
  constexpr std::size_t kDirect = 16;
  std::uint32_t key_ids[kDirect];
  // For src 1, dst 300, type 2 and one property with key id 0 and value true: 1 + 2 + 1 + 1 for
  // the head and count, then 1 + 1 for the entry, 7 bytes in all.
  std::size_t length = uleb128_size(src) + uleb128_size(dst) + uleb128_size(type_id) +
                       uleb128_size(properties.size());
  bool plain = properties.size() <= kDirect;
  std::size_t i = 0;
  for (const auto& [key, value] : properties) {
    const std::uint32_t key_id = keys.id(key);
    // The id lookup above still runs for the remaining keys, so they enter the dictionary in entry
    // order even once measuring has stopped.
    if (!plain) continue;
    const std::size_t value_size = plain_value_size(value);
    if (value_size == 0) {
      plain = false;
      continue;
    }
    // Reached only while plain holds, hence with at most kDirect properties, so i stays inside the
    // array.
    key_ids[i++] = key_id;
    length += uleb128_size(key_id) + value_size;
  }
  if (!plain) {
    // Every key has its id by now: the lookups below find them.
    ScratchLease scratch;
    Bytes& buf = scratch.buf();
    encode_uleb128(buf, src);
    encode_uleb128(buf, dst);
    encode_uleb128(buf, type_id);
    encode_uleb128(buf, properties.size());
    for (const auto& [key, value] : properties) {
      encode_uleb128(buf, keys.id(key));
      write_value(buf, value);
    }
    return Blob::make(buf);
  }
  std::uint8_t* out = nullptr;
  Blob blob = Blob::make_for_writing(length, &out);
  [[maybe_unused]] std::uint8_t* const start = out;
  out += encode_uleb128(out, src);
  out += encode_uleb128(out, dst);
  out += encode_uleb128(out, type_id);
  out += encode_uleb128(out, properties.size());
  i = 0;
  for (const auto& entry : properties) {
    out += encode_uleb128(out, key_ids[i++]);
    out += put_plain_value(out, entry.second);
  }
  // The header already states `length`, so writing fewer bytes would leave unset ones in the
  // record and writing more would run past the block.
  check_invariant(static_cast<std::size_t>(out - start) == length, "a record's measured length is its written length");
  return blob;
}

// Looks at the calling thread's buffer only.
std::size_t scratch_capacity() noexcept { return t_scratch.buf.capacity(); }

// ---- reading --------------------------------------------------------------

namespace detail {

// Always throws, so the checks that call it need no return path of their own.
void stored_record_broken() {
  throw InternalError("a stored record reads within its bytes: it was encoded by this process");
}

// Moves pos past the payload of a value whose tag has already been read.
void skip_value(std::span<const std::uint8_t> bytes, std::uint8_t tag, std::size_t& pos) {
  switch (tag) {
    case kTagNull:
    case kTagFalse:
    case kTagTrue: return;
    case kTagInt: read_varint(bytes, pos); return;
    case kTagFloat: take(bytes, pos, 8); return;
    // take receives pos by reference, and its arguments are evaluated before its body runs, so it
    // starts after the length varint that read_varint has just consumed.
    default: take(bytes, pos, read_varint(bytes, pos)); return;  // 5 and 6 or more
  }
}

}  // namespace detail

// Decodes the payload after a tag already read and leaves pos at the next entry. For strings and
// codec values it passes on a view of `bytes` without copying, so the record's bytes must stay in
// place while such a view is used.
ValueRef read_value(std::span<const std::uint8_t> bytes, std::uint8_t tag, std::size_t& pos) {
  switch (tag) {
    case kTagNull: return ValueRef();
    case kTagFalse: return ValueRef::of_bool(false);
    case kTagTrue: return ValueRef::of_bool(true);
    case kTagInt: return ValueRef::of_int(zigzag_decode(detail::read_varint(bytes, pos)));
    case kTagFloat: {
      std::size_t at = take(bytes, pos, 8);
      std::uint64_t bits = 0;
      // Starts at the highest offset, which holds the top byte, undoing the low-byte-first order
      // of write_value.
      for (int i = 7; i >= 0; --i) bits = (bits << 8) | bytes[at + static_cast<std::size_t>(i)];
      return ValueRef::of_float(std::bit_cast<double>(bits));
    }
    case kTagString: {
      std::uint64_t len = detail::read_varint(bytes, pos);
      std::size_t at = take(bytes, pos, len);
      return ValueRef::of_string(
          std::string_view(reinterpret_cast<const char*>(bytes.data() + at),
                           static_cast<std::size_t>(len)));
    }
    default: {
      std::uint64_t len = detail::read_varint(bytes, pos);
      std::size_t at = take(bytes, pos, len);
      return ValueRef::of_other(
          OtherValue::stored(bytes.subspan(at, static_cast<std::size_t>(len))));
    }
  }
}

std::optional<ValueRef> StoredProps::get(std::string_view key) const {
  auto id = keys_->id_of(key);
  // Every key in a record has an id, so a key the dictionary lacks cannot be there and no bytes
  // need reading.
  if (!id) return std::nullopt;
  return get_by_id(*id);
}

std::optional<ValueRef> StoredProps::get_by_id(std::uint32_t key_id) const {
  std::size_t pos = 0;
  std::uint64_t count = detail::read_varint(bytes_, pos);
  // Entries are sorted by key text, not by id, so meeting a larger id does not end the search;
  // only a match or the count does.
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t id = detail::read_varint(bytes_, pos);
    std::uint8_t tag = read_tag(bytes_, pos);
    if (id == key_id) return read_value(bytes_, tag, pos);
    detail::skip_value(bytes_, tag, pos);
  }
  return std::nullopt;
}

std::size_t StoredProps::size() const {
  std::size_t pos = 0;
  return static_cast<std::size_t>(detail::read_varint(bytes_, pos));
}

StoredPropsIter StoredProps::iter() const { return StoredPropsIter(*this); }

PropertyMap StoredProps::to_owned() const {
  PropertyMap map;
  StoredPropsIter it(*this);
  // Every entry needs at least two bytes: a corrupt count cannot reserve
  // more than the record could hold.
  map.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(it.left(), bytes_.size() / 2)));
  while (auto entry = it.next()) map.insert(entry->first, entry->second.to_owned());
  return map;
}

StoredPropsIter::StoredPropsIter(const StoredProps& props) : props_(props) {
  // Reading the count also leaves pos_ at the first entry.
  left_ = detail::read_varint(props_.bytes(), pos_);
}

std::optional<std::pair<std::uint32_t, ValueRef>> StoredPropsIter::next_id() {
  if (left_ == 0) return std::nullopt;
  auto bytes = props_.bytes();
  std::uint32_t id = read_id(bytes, pos_);
  std::uint8_t tag = read_tag(bytes, pos_);
  ValueRef value = read_value(bytes, tag, pos_);
  --left_;
  return std::pair{id, value};
}

std::optional<std::pair<Name, ValueRef>> StoredPropsIter::next() {
  auto entry = next_id();
  if (!entry) return std::nullopt;
  // The record holds only the id; name_of throws if it lies outside the dictionary.
  return std::pair{props_.property_key_names().name_of(entry->first), entry->second};
}

std::vector<std::uint32_t> StoredLabels::sorted_ids() const {
  std::vector<std::uint32_t> ids(count_);
  std::size_t pos = 0;
  for (std::uint32_t& id : ids) id = static_cast<std::uint32_t>(detail::read_varint(bytes_, pos));
  // The record keeps label ids in the order the labels were given, which need not be numeric.
  std::ranges::sort(ids);
  return ids;
}

bool StoredLabels::contains_id(std::uint32_t id) const {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    if (detail::read_varint(bytes_, pos) == id) return true;
  }
  return false;
}

std::optional<Name> LabelNames::next() {
  if (left_ == 0) return std::nullopt;
  --left_;
  // pos_ has two meanings: an index into owned_ when there are no stored labels, and a byte offset
  // into the stored ids otherwise.
  if (!labels_) return owned_[pos_++];
  return labels_->name_of(read_id(bytes_, pos_));
}

std::pair<StoredLabels, StoredProps> StoredNode::split() const {
  std::size_t pos = 0;
  std::uint64_t n = detail::read_varint(bytes_, pos);
  std::size_t start = pos;
  // Ids vary in length, so the start of the properties is found only by walking them. With ids 1
  // and 300 the label span is bytes 1 to 3, and the property count is at offset 4. Both parts are
  // views of the same record.
  for (std::uint64_t i = 0; i < n; ++i) detail::read_varint(bytes_, pos);
  return {StoredLabels(bytes_.subspan(start, pos - start), static_cast<std::size_t>(n),
                       *names_.label_names),
          StoredProps(bytes_.subspan(pos), *names_.property_key_names)};
}

NodeRecord StoredNode::to_record() const {
  auto [labels, props] = split();
  NodeRecord record;
  record.id = id_;
  record.labels.reserve(labels.size());
  LabelNames names(labels);
  while (auto name = names.next()) record.labels.push_back(*name);
  record.properties = props.to_owned();
  return record;
}

StoredRel::StoredRel(std::span<const std::uint8_t> record, const NamesContext& names,
                     std::uint64_t id)
    : names_(names), id_(id) {
  std::size_t pos = 0;
  src_ = detail::read_varint(record, pos);
  dst_ = detail::read_varint(record, pos);
  type_id_ = read_id(record, pos);
  // The rest begins at the property count, which is where StoredProps starts reading.
  props_ = record.subspan(pos);
}

Name StoredRel::rel_type() const { return names_.relationship_type_names->name_of(type_id_); }

RelationshipRecord StoredRel::to_record() const {
  RelationshipRecord record;
  record.id = id_;
  record.src = src_;
  record.dst = dst_;
  record.rel_type = rel_type();
  record.properties = props().to_owned();
  return record;
}

// ---- rewriting ------------------------------------------------------------

namespace {

// edit_property for `key`, whose dictionary id (if it has one) is `key_id`
// and whose interned form, when the caller has it, is `*interned`.
std::optional<PropertyEdit> edit_entry(const Blob& record, bool is_relationship, NameDict& property_key_names,
                                       std::string_view key, std::optional<std::uint32_t> key_id,
                                       const Name* interned, const PropertyValue* new_value) {
  // The old block is only read here, so other holders of it keep seeing the property list as it
  // was.
  const auto bytes = record.bytes();
  const std::size_t list_start = props_start(bytes, is_relationship);
  std::size_t pos = list_start;
  const std::uint64_t count = detail::read_varint(bytes, pos);
  const std::size_t entries_start = pos;

  // The matching entry spans [at, end); without a match, at == end is the
  // insertion point: before the first key that sorts after `key`, or after
  // the last entry.
  std::optional<std::size_t> at;
  std::size_t end = 0;
  bool matched = false;
  std::optional<PropertyValue> previous;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry_start = pos;
    const std::uint32_t id = read_id(bytes, pos);
    const std::uint8_t tag = read_tag(bytes, pos);
    // Without a dictionary id the key cannot match, and the loop only looks for the place where it
    // belongs.
    if (key_id && *key_id == id) {
      previous = read_value(bytes, tag, pos).to_owned();
      matched = true;
      at = entry_start;
      end = pos;
      break;
    }
    // Entries are sorted by key text, so once a larger key appears the wanted one cannot follow.
    if (property_key_names.name_of(id).view() > key) {
      at = end = entry_start;
      break;
    }
    detail::skip_value(bytes, tag, pos);
  }
  if (!at) at = end = pos;

  // Removing a property that is not there changes nothing, and returns before the key could be
  // given a dictionary id.
  if (!matched && !new_value) return std::nullopt;

  // The new entry is encoded on its own; the record is then written once,
  // piece by piece, into a block of its exact size.
  ScratchLease scratch;
  Bytes& entry = scratch.buf();
  if (new_value) {
    const std::uint32_t id =
        key_id ? *key_id : property_key_names.id_or_insert(interned != nullptr ? *interned : intern(key));
    encode_uleb128(entry, id);
    write_value(entry, *new_value);
  }
  // With 3 entries: a removal leaves 2, a replacement 3, an insertion 4. A removal gets here only
  // with a match, so count is at least 1.
  const std::uint64_t new_count = !new_value ? count - 1 : matched ? count : count + 1;
  // Ten bytes hold the longest varint of a 64-bit number: 64 bits at 7 per byte.
  std::uint8_t count_bytes[10];
  // The new count can differ in length from the old one: going from 127 to 128 entries takes it
  // from one byte to two. The old count is therefore not copied with the head but written anew.
  const std::size_t count_size = encode_uleb128(count_bytes, new_count);
  const std::size_t kept_before = *at - entries_start;
  const std::size_t kept_after = bytes.size() - end;
  std::uint8_t* out = nullptr;
  Blob blob = Blob::make_for_writing(list_start + count_size + kept_before + entry.size() + kept_after, &out);
  const auto put = [&out](const std::uint8_t* from, std::size_t n) {
    // For a removal the entry is empty and its buffer may have no memory, so a null pointer is
    // kept away from memcpy.
    if (n != 0) std::memcpy(out, from, n);
    out += n;
  };
  put(bytes.data(), list_start);
  put(count_bytes, count_size);
  put(bytes.data() + entries_start, kept_before);
  put(entry.data(), entry.size());
  put(bytes.data() + end, kept_after);
  return PropertyEdit{std::move(blob), std::move(previous)};
}

}  // namespace

std::optional<PropertyEdit> edit_property(const Blob& record, bool is_relationship,
                                          NameDict& property_key_names, std::string_view key,
                                          const PropertyValue* new_value) {
  // No interned form is passed, so the text is interned only if the key turns out to be new and a
  // value is being set.
  return edit_entry(record, is_relationship, property_key_names, key, property_key_names.id_of(key), nullptr,
                    new_value);
}

std::optional<PropertyEdit> edit_property(const Blob& record, bool is_relationship,
                                          NameDict& property_key_names, Name key,
                                          const PropertyValue* new_value) {
  return edit_entry(record, is_relationship, property_key_names, key.view(), property_key_names.id_of(key),
                    &key, new_value);
}

// Merges the stored entries with `rewrites` in one pass; both must be sorted by key text, with
// each key at most once. A null value removes the key. Entries a, c, d with rewrites b = 1 and c =
// null give a, b, d. The dictionary is const, so keys that are set must have their ids beforehand.
Blob rewrite_properties(const Blob& record, bool is_relationship, const NameDict& property_key_names,
                        std::span<const PropertyRewrite> rewrites) {
  const auto bytes = record.bytes();
  const std::size_t list_start = props_start(bytes, is_relationship);
  std::size_t pos = list_start;
  const std::uint64_t count = detail::read_varint(bytes, pos);

  ScratchLease scratch;
  Bytes& buf = scratch.buf();
  buf.insert(buf.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(list_start));
  // The count goes in front of the entries once they are known: room for
  // the longest varint is kept and the entries moved up after.
  const std::size_t count_at = buf.size();
  buf.resize(count_at + 10);
  const std::size_t entries_at = buf.size();
  std::uint64_t written = 0;
  const auto put = [&](const PropertyRewrite& rewrite) {
    // Nothing is written for a removal; removing a key the record lacks thus has no effect.
    if (rewrite.value == nullptr) return;
    const std::optional<std::uint32_t> id = property_key_names.id_of(rewrite.key);
    check_invariant(id.has_value(), "a rewritten key is in the dictionary");
    encode_uleb128(buf, *id);
    write_value(buf, *rewrite.value);
    ++written;
  };
  std::size_t next = 0;  // the first rewrite not yet placed
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t entry_start = pos;
    const std::uint32_t id = read_id(bytes, pos);
    const std::uint8_t tag = read_tag(bytes, pos);
    // Skipping the value first makes [entry_start, pos) the whole entry, ready to be copied or
    // dropped.
    detail::skip_value(bytes, tag, pos);
    const std::string_view key = property_key_names.name_of(id).view();
    while (next < rewrites.size() && rewrites[next].key.view() < key) put(rewrites[next++]);
    if (next < rewrites.size() && rewrites[next].key.view() == key) {
      // The rewrite takes the old entry's place, and the old bytes are left out by not copying
      // them.
      put(rewrites[next++]);
      continue;
    }
    // An untouched entry is copied as raw bytes, without decoding its value.
    buf.insert(buf.end(), bytes.begin() + static_cast<std::ptrdiff_t>(entry_start),
               bytes.begin() + static_cast<std::ptrdiff_t>(pos));
    ++written;
  }
  while (next < rewrites.size()) put(rewrites[next++]);
  std::uint8_t count_bytes[10];
  const std::size_t count_size = encode_uleb128(count_bytes, written);
  std::memcpy(buf.data() + count_at, count_bytes, count_size);
  // Closes the gap between the count and the entries: a count of 3 takes one of the ten bytes, and
  // the other nine are erased.
  buf.erase(buf.begin() + static_cast<std::ptrdiff_t>(count_at + count_size),
            buf.begin() + static_cast<std::ptrdiff_t>(entries_at));
  return Blob::make(buf);
}

}  // namespace zelk::store
