#include "store/cow/adjacency.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>

#include "store/block_pool.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

// Fewest bytes that hold v, at least 1.
unsigned byte_width(std::uint64_t v) noexcept {
  return (static_cast<unsigned>(std::bit_width(v | 1)) + 7) / 8;
}

void put_le(std::uint8_t* out, std::uint64_t v, unsigned width) noexcept {
  for (unsigned i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The header byte of an entry (see adjacency.hpp) at its fewest bytes.
inline std::uint8_t entry_header(std::uint64_t neighbour, std::uint64_t relationship, std::uint32_t type_id) noexcept {
  const unsigned code = type_id == 0 ? 3 : type_id < 256 ? 0 : type_id < 65536 ? 1 : 2;
  return static_cast<std::uint8_t>((byte_width(neighbour) - 1) | ((byte_width(relationship) - 1) << 3) | (code << 6));
}

void store_le64(std::uint8_t* out, std::uint64_t v) noexcept {
  if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
  std::memcpy(out, &v, 8);
}

// The widths an entry header gives: type bytes by the top two bits (1, 2,
// 4 or none), neighbour and relationship id by three bits each.
unsigned type_width(std::uint8_t h) noexcept { return (0x0421u >> (4 * (h >> 6))) & 0xF; }
std::size_t fixed_entry_size(std::uint8_t h) noexcept { return type_width(h) + (h & 7u) + 1 + ((h >> 3) & 7u) + 1; }
// Whether entries read with header `fixed` hold the entry of header h: the
// same type width, ids no wider.
bool fixed_holds(std::uint8_t fixed, std::uint8_t h) noexcept {
  return (fixed >> 6) == (h >> 6) && (h & 7) <= (fixed & 7) && ((h >> 3) & 7) <= ((fixed >> 3) & 7);
}

// A heap buffer is a header, then the entry bytes. The header ends with one
// 32-bit word: the length of the list in bits 0-9, the buffer's size class
// in bits 10-16, the list's form in bits 17-25 (bit 17 set when the entries
// carry no headers, bits 18-25 the header they are all read with), the
// count of the lists sharing the buffer in bits 26-31. A buffer of up to
// the block pool's largest block has only that word (its length is under
// 1,024 bytes); a larger one keeps 0x3FF in the length bits and the length
// in 8 bytes before the word. A count that would pass its 6 bits is not
// raised: that copy gets a buffer of its own (sharers are copies of the
// graph's list chunks, seldom more than a few). Copying a list
// (as a graph copy does, chunk by chunk, when a write first touches a
// chunk) shares the buffer; a list rewrites its buffer only when it is the
// only sharer (the count is 1: no other list, in this graph or another,
// can then read it).
//
// Appending to a shared buffer: in a buffer of the fixed form with entries
// of type id 0, every sharer of at most kMaxKnownCount entries knows its
// own length from its count tag, and the header's length (the 10 bits of
// the word in a pooled buffer, the 8 bytes before it in a larger one) is
// the longest any sharer has claimed. A sharer whose
// length is that claim appends in place when the class has room, claiming
// the longer length with a compare-and-swap on that length; every other
// sharer reads only its own shorter prefix, which never changes while
// shared. (A list past kMaxKnownCount entries has no tag and reads the
// header's length; it got that many while it held its buffer alone, as a
// shared one copies its bytes out rather than claim past kMaxKnownCount,
// so every list sharing its buffer has that length and none has a tag to
// claim with.) Two copies of one list (two versions made from one graph)
// both at the claimed length race for the claim: one appends in place, the
// other copies its bytes to a buffer of its own, as does a list whose
// buffer has bytes past its length that a copy claimed (and perhaps gave
// up, as a rolled-back transaction does). A sole sharer may append or
// rewrite in place whatever the header claims, and sets the header's
// length to its own.
//
// Pooled buffers come from the record block pool: adjacency grows a little
// with every relationship, and the pool hands a freed buffer to the next
// list that grows to its size. Larger ones come from the general allocator.
constexpr unsigned kClasses = AdjList::kClassCount;
constexpr std::size_t kSmallHeader = 4;
constexpr std::size_t kLargeHeader = 12;
constexpr std::uint32_t kLengthMask = 0x3FF;
constexpr unsigned kClassShift = 10;
constexpr std::uint32_t kClassMask = 0x7F;
constexpr std::uint32_t kFormMask = AdjList::kFixedBit | (std::uint32_t{0xFF} << AdjList::kFixedHeaderShift);
constexpr unsigned kCountShift = 26;
constexpr std::uint32_t kOne = std::uint32_t{1} << kCountShift;
constexpr std::uint32_t kCountMax = (std::uint32_t{1} << (32 - kCountShift)) - 1;

// Class capacities: 12, 28, 44 and 60 bytes, then steps of 16 up to 252
// (most lists of a graph with a few relationships per node end there:
// their unused tails stay under 16 bytes), then each about a quarter
// larger. A pooled buffer with its header is a multiple of 16 bytes, as is
// a relationship's record block, so a pooled block split to serve one of
// the other always leaves a rest the pool keeps (it drops rests under 16
// bytes); larger classes are multiples of 16. The last is past 2^44.
constexpr std::array<std::size_t, kClasses> kClassBytes = [] {
  std::array<std::size_t, kClasses> out{};
  std::size_t bytes = 12;
  for (unsigned k = 0; k < kClasses; ++k) {
    out[k] = bytes;
    if (bytes < 252) {
      bytes += 16;
    } else {
      const std::size_t grown = bytes + bytes / 4;
      bytes = grown + kSmallHeader <= block_pool::kMaxPooledBytes ? (grown + kSmallHeader + 15) / 16 * 16 - kSmallHeader
                                                                  : (grown + 15) / 16 * 16;
    }
  }
  return out;
}();
static_assert(kClassBytes[kClasses - 1] > (std::size_t{1} << 44));
static_assert(kClassBytes[0] == 12 && kClassBytes[15] == 252);
static_assert(block_pool::kMaxPooledBytes < kLengthMask);
static_assert(kClasses - 1 <= kClassMask);

constexpr bool pooled(unsigned k) noexcept { return kClassBytes[k] + kSmallHeader <= block_pool::kMaxPooledBytes; }
constexpr std::size_t header_bytes(unsigned k) noexcept { return pooled(k) ? kSmallHeader : kLargeHeader; }

// The header-less entry at the widths of header h (which must hold it);
// returns its size. Each field goes in as an 8-byte store into a scratch
// block, the next field's store overwriting the bytes past the last one's
// width (a value fits its width, so the bytes between its own width and
// the field's are zero); then the entry's bytes are copied out.
inline std::size_t put_fixed_entry(std::uint8_t h, std::uint64_t neighbour, std::uint64_t relationship,
                                   std::uint32_t type_id, std::uint8_t* out) noexcept {
  const unsigned wt = type_width(h);
  const unsigned wn = (h & 7) + 1;
  const unsigned wr = ((h >> 3) & 7) + 1;
  std::uint8_t scratch[4 + 8 + 8 + 8];
  store_le64(scratch, type_id);
  store_le64(scratch + wt, neighbour);
  store_le64(scratch + wt + wn, relationship);
  const std::size_t size = wt + wn + wr;
  std::memcpy(out, scratch, size);
  return size;
}

std::atomic<std::uint32_t>& header_word(std::uint8_t* data) noexcept {
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(data - 4);
}
unsigned class_of(std::uint32_t word) noexcept { return (word >> kClassShift) & kClassMask; }
std::uint32_t form_of(std::uint8_t* data) noexcept { return header_word(data).load(std::memory_order_relaxed) & kFormMask; }
unsigned class_of(std::uint8_t* data) noexcept {
  return class_of(header_word(data).load(std::memory_order_relaxed));
}

bool sole_sharer(std::uint8_t* data) noexcept {
  return (header_word(data).load(std::memory_order_acquire) >> kCountShift) == 1;
}

// Counts one more sharer; false (and no change) when the count is full.
bool retain(std::uint8_t* data) noexcept {
  std::atomic<std::uint32_t>& word = header_word(data);
  std::uint32_t w = word.load(std::memory_order_relaxed);
  do {
    if ((w >> kCountShift) == kCountMax) return false;
  } while (!word.compare_exchange_weak(w, w + kOne, std::memory_order_relaxed));
  return true;
}

// Claims the bytes of a shared pooled buffer from `len` to `grown` for one
// sharer's append: true when the header's length was still `len` (no
// sharer had claimed past it), now `grown`. `w` is the header word last
// read; the count of sharers may change meanwhile (copies made or dropped
// on other threads), the length only by a claim.
bool claim_append(std::uint8_t* data, std::uint32_t w, std::size_t len, std::size_t grown) noexcept {
  std::atomic<std::uint32_t>& word = header_word(data);
  while ((w & kLengthMask) == len) {
    if (word.compare_exchange_weak(w, (w & ~kLengthMask) | static_cast<std::uint32_t>(grown),
                                   std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// As claim_append, for a buffer past the pool, whose length is the 8 bytes
// before its header word.
bool claim_large_append(std::uint8_t* data, std::size_t len, std::size_t grown) noexcept {
  std::atomic_ref<std::uint64_t> word(*reinterpret_cast<std::uint64_t*>(data - kLargeHeader));
  std::uint64_t expected = len;
  return word.compare_exchange_strong(expected, grown, std::memory_order_relaxed);
}

// Writes the length of a buffer held by one list alone.
void store_length(std::uint8_t* data, std::size_t len) noexcept {
  std::atomic<std::uint32_t>& word = header_word(data);
  const std::uint32_t w = word.load(std::memory_order_relaxed);
  if (pooled(class_of(w))) {
    word.store((w & ~kLengthMask) | static_cast<std::uint32_t>(len), std::memory_order_relaxed);
  } else {
    const std::uint64_t large = len;
    std::memcpy(data - 12, &large, 8);
  }
}

// A buffer of class k holding `len` bytes (to be written) in form `form`
// (the form bits of a header word), count 1.
std::uint8_t* allocate(unsigned k, std::size_t len, std::uint32_t form) {
  const std::size_t header = header_bytes(k);
  auto* block = static_cast<std::uint8_t*>(block_pool::allocate(header + kClassBytes[k]));
  std::uint8_t* data = block + header;
  std::uint32_t length_bits = kLengthMask;
  if (pooled(k)) {
    length_bits = static_cast<std::uint32_t>(len);
  } else {
    const std::uint64_t large = len;
    std::memcpy(block, &large, 8);
  }
  new (data - 4) std::atomic<std::uint32_t>(length_bits | static_cast<std::uint32_t>(k) << kClassShift | form | kOne);
  return data;
}

void drop(std::uint8_t* data) noexcept {
  const std::uint32_t before = header_word(data).fetch_sub(kOne, std::memory_order_acq_rel);
  if ((before >> kCountShift) == 1) {
    const unsigned k = class_of(before);
    block_pool::deallocate(data - header_bytes(k), header_bytes(k) + kClassBytes[k]);
  }
}

}  // namespace

std::size_t AdjList::class_bytes(unsigned k) noexcept { return kClassBytes[k]; }

unsigned AdjList::class_for(std::size_t n) {
  // Up to 252 bytes the classes are 12 and then steps of 16.
  if (n <= kClassBytes[0]) return 0;
  if (n <= 252) return static_cast<unsigned>((n - kClassBytes[0] + 15) / 16);
  const auto* it = std::lower_bound(kClassBytes.begin(), kClassBytes.end(), n);
  if (it == kClassBytes.end()) throw std::bad_alloc();
  return static_cast<unsigned>(it - kClassBytes.begin());
}

AdjList::AdjList(const AdjList& other) : word_(0) { assign(other); }

AdjList& AdjList::operator=(const AdjList& other) {
  if (this != &other) {
    release();
    assign(other);
  }
  return *this;
}

AdjList& AdjList::operator=(AdjList&& other) noexcept {
  if (this != &other) {
    release();
    word_ = std::exchange(other.word_, 0);
  }
  return *this;
}

AdjList::~AdjList() { release(); }

void AdjList::release() noexcept {
  if (on_heap()) drop(heap());
  word_ = 0;
}

std::uint64_t AdjList::address_word(std::uint8_t* p) {
  const auto address = reinterpret_cast<std::uintptr_t>(p) + 1;
  if ((address & ~kAddressMask) != 0) throw InternalError("adjacency buffer address does not fit its word");
  return address;
}

void AdjList::set_heap(std::uint8_t* p) {
  const std::uint64_t address = address_word(p);
  std::uint64_t tag = 0;
  const std::uint32_t w = header_word(p).load(std::memory_order_relaxed);
  const auto h = static_cast<std::uint8_t>(w >> kFixedHeaderShift);
  if ((w & kFixedBit) != 0 && type_width(h) == 0) {
    const std::size_t n = heap_length(p) / fixed_entry_size(h);
    if (n <= kMaxKnownCount) tag = n + 1;
  }
  word_ = address | tag << kTagShift;
}

void AdjList::set_len(std::size_t len) {
  if (on_heap()) {
    store_length(heap(), len);
    retag();
  } else {
    word_ = (word_ & ~std::uint64_t{0xE}) | (static_cast<std::uint64_t>(len) << 1);
  }
}

std::size_t AdjList::capacity() const noexcept {
  return on_heap() ? class_bytes(class_of(heap())) : kInlineBytes;
}

// A copy holds its bytes inline when they fit, else shares the heap buffer
// (or, when its count is full, copies it).
void AdjList::assign(const AdjList& other) {
  const std::size_t len = other.size_bytes();
  if (len <= kInlineBytes && !other.fixed_header()) {
    word_ = 0;
    std::memcpy(data(), other.data(), len);
    set_len(len);
  } else if (other.fixed_header() && assign_inline(other)) {
    // Entries that fit inline with their own headers are held inline.
  } else if (retain(other.heap())) {
    word_ = other.word_;
  } else {
    std::uint8_t* p = allocate(class_of(other.heap()), len, form_of(other.heap()));
    std::memcpy(p, other.data(), len);
    set_heap(p);
  }
}

bool AdjList::assign_inline(const AdjList& other) {
  std::uint8_t bytes[kInlineBytes + kMaxEntryBytes];
  std::size_t len = 0;
  for (AdjIter it = other.iter(); it != std::default_sentinel; ++it) {
    len += encode_entry(it->neighbour, it->relationship, it->type_id, bytes + len);
    if (len > kInlineBytes) return false;
  }
  word_ = 0;
  std::memcpy(data(), bytes, len);
  set_len(len);
  return true;
}

void AdjList::make_room(std::size_t keep, std::size_t need) {
  if (on_heap() && need <= capacity() && sole_sharer(heap())) return;
  const unsigned k = class_for(std::max(keep, need));
  std::uint8_t* p = allocate(k, keep, on_heap() ? form_of(heap()) : 0);
  std::memcpy(p, data(), keep);
  if (on_heap()) drop(heap());
  set_heap(p);
}

std::size_t AdjList::encode_entry(std::uint64_t neighbour, std::uint64_t relationship,
                                  std::uint32_t type_id, std::uint8_t* out) noexcept {
  unsigned wn = byte_width(neighbour);
  unsigned wr = byte_width(relationship);
  unsigned wt;
  std::uint8_t code;
  if (type_id == 0) {
    wt = 0;
    code = 192;
  } else if (type_id < 256) {
    wt = 1;
    code = 0;
  } else if (type_id < 65536) {
    wt = 2;
    code = 64;
  } else {
    wt = 4;
    code = 128;
  }
  out[0] = static_cast<std::uint8_t>((wn - 1) | ((wr - 1) << 3) | code);
  std::uint8_t* p = out + 1;
  put_le(p, type_id, wt);
  p += wt;
  put_le(p, neighbour, wn);
  p += wn;
  put_le(p, relationship, wr);
  return 1 + wt + wn + wr;
}

std::size_t AdjList::encode_fixed_entry(std::uint8_t h, std::uint64_t neighbour, std::uint64_t relationship,
                                        std::uint32_t type_id, std::uint8_t* out) noexcept {
  return put_fixed_entry(h, neighbour, relationship, type_id, out);
}

void AdjList::push(std::uint64_t neighbour, std::uint64_t relationship, std::uint32_t type_id) {
  if (on_heap()) {
    // The usual append: a fixed list that holds the entry, in a pooled
    // buffer with room for it that this list holds alone or has claimed
    // the most of, read from one load of the header word; the length is
    // written back into the same word.
    std::uint8_t* const at = heap();
    const std::uint32_t w = header_word(at).load(std::memory_order_acquire);
    const auto h = static_cast<std::uint8_t>(w >> kFixedHeaderShift);
    const std::uint64_t tag = word_ >> kTagShift;
    if ((w & kFixedBit) != 0 && fixed_holds(h, entry_header(neighbour, relationship, type_id))) {
      const std::size_t fixed = fixed_entry_size(h);
      const std::size_t len = own_length(w);
      if (len != 0) {
        if (len + fixed <= kClassBytes[class_of(w)]) {
          // A buffer past the pool keeps its length in the 8 bytes before
          // the header word, claimed the same way.
          const bool large = (w & kLengthMask) == kLengthMask;
          bool in_place = false;
          if ((w >> kCountShift) == 1) {
            if (large) {
              store_length(at, len + fixed);
            } else {
              header_word(at).store((w & ~kLengthMask) | static_cast<std::uint32_t>(len + fixed),
                                    std::memory_order_relaxed);
            }
            in_place = true;
          } else if (tag != 0 && tag <= kMaxKnownCount) {
            in_place = large ? claim_large_append(at, len, len + fixed) : claim_append(at, w, len, len + fixed);
          }
          if (in_place) {
            put_fixed_entry(h, neighbour, relationship, type_id, at + len);
            word_ = (word_ & kAddressMask) | grown_tag(tag) << kTagShift;
            return;
          }
        }
        // Full, or shared past this list's length: a buffer of the class
        // holding one more entry, same form.
        std::uint8_t* p = allocate(class_for(len + fixed), len + fixed, w & kFormMask);
        std::memcpy(p, at, len);
        put_fixed_entry(h, neighbour, relationship, type_id, p + len);
        drop(at);
        word_ = address_word(p) | grown_tag(tag) << kTagShift;
        return;
      }
    }
  }
  const std::size_t len = size_bytes();
  if (on_heap() && len != 0) {
    const std::uint32_t form = form_of(heap());
    if ((form & kFixedBit) != 0) {
      const auto h = static_cast<std::uint8_t>(form >> kFixedHeaderShift);
      if (fixed_holds(h, entry_header(neighbour, relationship, type_id))) {
        const std::size_t fixed = fixed_entry_size(h);
        make_room(len, len + fixed);
        put_fixed_entry(h, neighbour, relationship, type_id, data() + len);
        set_len(len + fixed);
        return;
      }
    }
  }
  std::uint8_t entry[kMaxEntryBytes];
  const std::size_t n = encode_entry(neighbour, relationship, type_id, entry);
  if (!on_heap()) {
    if (len + n <= kInlineBytes) {
      std::memcpy(data() + len, entry, n);
      set_len(len + n);
    } else {
      spill_with(entry, n, {neighbour, relationship, type_id});
    }
    return;
  }
  // An emptied buffer takes the form its next entry suits best; a fixed
  // one that cannot hold the entry is rewritten.
  if (len == 0 || fixed_header()) {
    rebuild_with(entry, n, {neighbour, relationship, type_id});
    return;
  }
  make_room(len, len + n);
  std::memcpy(data() + len, entry, n);
  set_len(len + n);
}

// The list's inline entries are read from the word itself: at most two
// (an entry takes 3 bytes or more), each field taken with a shift and a
// mask. Then as rebuild_with.
void AdjList::spill_with(const std::uint8_t* entry, std::size_t n, const AdjEntry& added) {
  const std::size_t len = size_bytes();
  // The inline bytes as one little-endian number.
  const std::uint64_t bytes =
      std::endian::native == std::endian::little ? word_ >> 8 : std::byteswap(word_) & ((std::uint64_t{1} << 56) - 1);
  const auto field = [bytes](std::size_t at, unsigned width) {
    return width == 0 ? 0 : (bytes >> (8 * at)) & (~std::uint64_t{0} >> (64 - 8 * width));
  };
  AdjEntry held[kInlineBytes / 3];
  std::size_t count = 0;
  const unsigned code = entry[0] >> 6;
  bool one_type_width = true;
  unsigned wn = (entry[0] & 7u) + 1;
  unsigned wr = ((entry[0] >> 3) & 7u) + 1;
  std::size_t own_headers = n;
  for (std::size_t at = 0; at < len;) {
    const auto h = static_cast<std::uint8_t>(field(at, 1));
    const unsigned ht = type_width(h);
    const unsigned hn = (h & 7u) + 1;
    const unsigned hr = ((h >> 3) & 7u) + 1;
    const std::size_t size = 1 + ht + hn + hr;
    if (len - at < size || count == std::size(held)) throw InternalError("adjacency entry runs past the end of its list");
    held[count++] = {field(at + 1 + ht, hn), field(at + 1 + ht + hn, hr), static_cast<std::uint32_t>(field(at + 1, ht))};
    one_type_width = one_type_width && (h >> 6) == code;
    wn = std::max(wn, hn);
    wr = std::max(wr, hr);
    own_headers += size;
    at += size;
  }
  const auto h = static_cast<std::uint8_t>((wn - 1) | ((wr - 1) << 3) | (code << 6));
  const bool fixed = one_type_width && (count + 1) * fixed_entry_size(h) <= own_headers;
  const std::size_t total = fixed ? (count + 1) * fixed_entry_size(h) : own_headers;
  // The first buffer has room for one more entry like this one: most lists
  // that leave the word go on growing, and this spares them a copy at once.
  const std::size_t room = total + (fixed ? fixed_entry_size(h) : n);
  std::uint8_t* p = allocate(class_for(room), total, fixed ? kFixedBit | std::uint32_t{h} << kFixedHeaderShift : 0);
  std::uint8_t* out = p;
  for (std::size_t i = 0; i < count; ++i) {
    const AdjEntry& e = held[i];
    out += fixed ? put_fixed_entry(h, e.neighbour, e.relationship, e.type_id, out)
                 : encode_entry(e.neighbour, e.relationship, e.type_id, out);
  }
  if (fixed) {
    put_fixed_entry(h, added.neighbour, added.relationship, added.type_id, out);
  } else {
    std::memcpy(out, entry, n);
  }
  set_heap(p);
}

void AdjList::rebuild_with(const std::uint8_t* entry, std::size_t n, const AdjEntry& added) {
  // What each form takes: entries with their own headers (each at its
  // fewest bytes), or all without, at the widest widths any needs, which
  // needs one type width. Entries with their own headers are at their
  // fewest bytes already, and their headers tell their widths; entries of
  // the fixed form are measured by value only when the type width changes.
  // A fixed list whose type width the entry shares stays fixed, widened
  // to hold it (ids grow alike, so its entries mostly need the new widths
  // too).
  const std::optional<std::uint8_t> was_fixed = fixed_header();
  // Inline entries are read from a copy with zero bytes after them, so each
  // field is one 8-byte load (the decoder reads byte by byte within 8 bytes
  // of the end it is given).
  std::uint8_t padded[kInlineBytes + 24] = {};
  const std::size_t len = size_bytes();
  if (!on_heap()) std::memcpy(padded, data(), len);
  const std::uint8_t* const from = on_heap() ? data() : padded;
  const std::uint8_t* const end = from + len;
  const std::uint8_t* const read_end = on_heap() ? end : padded + sizeof padded;
  const unsigned code = entry[0] >> 6;
  bool one_type_width = true;
  unsigned wn = (entry[0] & 7u) + 1;
  unsigned wr = ((entry[0] >> 3) & 7u) + 1;
  std::size_t count = 1;
  std::size_t own_headers = n;
  if (was_fixed && (*was_fixed >> 6) == code) {
    wn = std::max(wn, (*was_fixed & 7u) + 1);
    wr = std::max(wr, ((*was_fixed >> 3) & 7u) + 1);
    count += static_cast<std::size_t>(end - from) / fixed_entry_size(*was_fixed);
  } else {
    for (const std::uint8_t* p = from; p != end;) {
      std::uint8_t h;
      if (was_fixed) {
        AdjEntry e;
        p += AdjIter::decode_fields(*was_fixed, p, end, e);
        h = entry_header(e.neighbour, e.relationship, e.type_id);
      } else {
        h = *p;
        const std::size_t size = 1 + fixed_entry_size(h);
        if (static_cast<std::size_t>(end - p) < size) throw InternalError("adjacency entry runs past the end of its list");
        p += size;
      }
      one_type_width = one_type_width && (h >> 6) == code;
      wn = std::max(wn, (h & 7u) + 1);
      wr = std::max(wr, ((h >> 3) & 7u) + 1);
      own_headers += 1 + fixed_entry_size(h);
      ++count;
    }
  }
  const auto h = static_cast<std::uint8_t>((wn - 1) | ((wr - 1) << 3) | (code << 6));
  const bool fixed = (was_fixed && (*was_fixed >> 6) == code) ||
                     (one_type_width && count * fixed_entry_size(h) <= own_headers);
  const std::size_t total = fixed ? count * fixed_entry_size(h) : own_headers;
  std::uint8_t* p = allocate(class_for(total), total, fixed ? kFixedBit | std::uint32_t{h} << kFixedHeaderShift : 0);
  std::uint8_t* out = p;
  const auto put = [&](const AdjEntry& e) {
    out += fixed ? put_fixed_entry(h, e.neighbour, e.relationship, e.type_id, out)
                 : encode_entry(e.neighbour, e.relationship, e.type_id, out);
  };
  const std::uint8_t* q = from;
  while (q < end) {
    AdjEntry e;
    q += was_fixed ? AdjIter::decode_fields(*was_fixed, q, read_end, e) : AdjIter::decode(q, read_end, e);
    put(e);
  }
  if (q != end) {
    drop(p);
    throw InternalError("adjacency entry runs past the end of its list");
  }
  put(added);
  release();
  set_heap(p);
}

bool AdjList::remove(std::uint64_t relationship) {
  const std::optional<std::uint8_t> h = fixed_header();
  const std::uint8_t* base = data();
  const std::uint8_t* end = base + size_bytes();
  const std::uint8_t* p = base;
  AdjEntry e;
  while (p != end) {
    const std::size_t n = h ? AdjIter::decode_fields(*h, p, end, e) : AdjIter::decode(p, end, e);
    if (e.relationship == relationship) {
      const std::size_t at = static_cast<std::size_t>(p - base);
      const std::size_t len = size_bytes();
      if (on_heap()) make_room(len, len - n);  // a shared buffer is copied first
      std::uint8_t* q = data() + at;
      std::memmove(q, q + n, len - at - n);
      set_len(len - n);
      return true;
    }
    p += n;
  }
  return false;
}

std::size_t AdjList::count() const {
  std::size_t n = 0;
  for (AdjIter it = iter(); it != std::default_sentinel; ++it) ++n;
  return n;
}

std::size_t AdjList::heap_bytes() const noexcept {
  return on_heap() ? header_bytes(class_of(heap())) + capacity() : 0;
}

void AdjIter::throw_truncated() { throw InternalError("adjacency entry runs past the end of its list"); }

TypeFilter TypeFilter::of_ids(std::span<const std::uint32_t> ids) {
  if (ids.empty()) return nothing();
  if (ids.size() == 1) return one(ids[0]);
  TypeFilter f(Kind::Set);
  f.size_ = static_cast<std::uint32_t>(ids.size());
  if (ids.size() <= kInlineIds) {
    std::memcpy(f.inline_, ids.data(), ids.size() * sizeof(std::uint32_t));
  } else {
    f.heap_.assign(ids.begin(), ids.end());
  }
  return f;
}

// Compared in blocks of 16 without early exit, so the block loop vectorizes;
// then the remainder.
bool TypeFilter::set_matches(std::uint32_t type_id) const noexcept {
  std::span<const std::uint32_t> all = ids();
  std::size_t i = 0;
  for (; i + 16 <= all.size(); i += 16) {
    unsigned hit = 0;
    for (std::size_t j = 0; j < 16; ++j) hit |= all[i + j] == type_id;
    if (hit) return true;
  }
  for (; i < all.size(); ++i) {
    if (all[i] == type_id) return true;
  }
  return false;
}

namespace {

// The size of the entry whose header is h: the same widths AdjIter::decode
// reads (type by the top two bits: 1, 2, 4 or no bytes; neighbour and
// relationship id by three bits each).
inline std::size_t entry_size(std::uint8_t h, unsigned& type_width) noexcept {
  type_width = (0x0421u >> (4 * (h >> 6))) & 0xF;
  return 1 + type_width + (h & 7) + 1 + ((h >> 3) & 7) + 1;
}

// Walks the entries from p to end, calling accept(p, type_width) for each;
// the sum of its answers.
template <class Accept>
std::size_t count_entries(const std::uint8_t* p, const std::uint8_t* const end, Accept accept) {
  std::size_t n = 0;
  while (p != end) {
    unsigned wt = 0;
    const std::size_t size = entry_size(p[0], wt);
    if (static_cast<std::size_t>(end - p) < size) {
      throw InternalError("adjacency entry runs past the end of its list");
    }
    n += accept(p, wt) ? 1 : 0;
    p += size;
  }
  return n;
}

// The type id of the entry at p, whose type takes `width` bytes.
inline std::uint32_t entry_type(const std::uint8_t* p, unsigned width) noexcept {
  std::uint32_t type_id = 0;
  for (unsigned i = 0; i < width; ++i) type_id |= static_cast<std::uint32_t>(p[1 + i]) << (8 * i);
  return type_id;
}

// The count over entries without headers, all read with header h: every
// entry has the same size, and a type width of none means type id 0 for
// all.
std::size_t count_fixed_entries(std::uint8_t h, std::span<const std::uint8_t> bytes, const TypeFilter& filter) {
  const std::size_t size = fixed_entry_size(h);
  if (bytes.size() % size != 0) throw InternalError("adjacency entry runs past the end of its list");
  const std::size_t n = bytes.size() / size;
  if (filter.kind() == TypeFilter::Kind::Nothing) return 0;
  if (filter.kind() == TypeFilter::Kind::Any) return n;
  const unsigned wt = type_width(h);
  if (wt == 0) return filter.matches(0) ? n : 0;
  std::size_t hits = 0;
  for (const std::uint8_t* e = bytes.data(); e != bytes.data() + bytes.size(); e += size) {
    std::uint32_t type_id = 0;
    for (unsigned i = 0; i < wt; ++i) type_id |= static_cast<std::uint32_t>(e[i]) << (8 * i);
    hits += filter.matches(type_id) ? 1 : 0;
  }
  return hits;
}

}  // namespace

std::size_t count_matching_entries(const AdjList& list, const TypeFilter& filter) {
  // Entries all of type id 0 counted in the list's word: the buffer is not read.
  if (const std::optional<std::size_t> n = list.known_first_type_count()) return filter.matches(0) ? *n : 0;
  const std::span<const std::uint8_t> bytes = list.bytes();
  const std::uint8_t* const p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  if (const std::optional<std::uint8_t> h = list.fixed_header()) return count_fixed_entries(*h, bytes, filter);
  switch (filter.kind()) {
    case TypeFilter::Kind::Nothing:
      return 0;
    case TypeFilter::Kind::Any:
      return count_entries(p, end, [](const std::uint8_t*, unsigned) { return true; });
    case TypeFilter::Kind::One: {
      const std::uint32_t want = filter.ids()[0];
      return count_entries(p, end, [want](const std::uint8_t* e, unsigned wt) {
        return (wt == 0 ? 0 : entry_type(e, wt)) == want;
      });
    }
    case TypeFilter::Kind::Set:
      break;
  }
  return count_entries(p, end, [&filter](const std::uint8_t* e, unsigned wt) {
    return filter.matches(wt == 0 ? 0 : entry_type(e, wt));
  });
}

}  // namespace zelk::store
