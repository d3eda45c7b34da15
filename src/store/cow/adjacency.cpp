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

// A heap buffer is a header, then the entry bytes. The header holds the
// count of the lists sharing the buffer and its high-water mark: the length
// the longest sharer has written. Copying a list (as a graph copy does,
// chunk by chunk, when a write first touches a chunk) shares the buffer. The
// bytes below the mark never change while the buffer is shared: a sharer
// appends past the mark after moving it there (one compare-and-swap, so two
// copies of a graph written on two threads cannot both take it), and a
// sharer that is not at the mark, or that removes an entry, first copies.
//
// Buffers up to the block pool's largest block come from that pool
// (adjacency grows a little with every relationship, and the pool hands a
// freed buffer to the next list that grows to its size) and have a 4-byte
// header: one 32-bit word with the count in its low 22 bits and the mark in
// its high 10 (such a buffer holds under 1,024 bytes). A count that would
// pass its 22 bits is not raised: that copy gets a buffer of its own.
// Larger buffers come from the general allocator and have an 8-byte header:
// the count in 32 bits, then the mark as the low 32 bits of the length
// (appending in place while shared is only done for buffers under 4 GiB,
// where those bits are the whole length).
constexpr unsigned kClasses = 128;
constexpr std::size_t kSmallHeader = 4;
constexpr std::size_t kLargeHeader = 8;
constexpr unsigned kCountBits = 22;
constexpr std::uint32_t kCountMask = (std::uint32_t{1} << kCountBits) - 1;

// Class capacities: from 12 bytes up in steps of 16 to 252 (most lists of a
// graph with a few relationships per node end there: their unused tails
// stay under 16 bytes, and a list reaches 76 bytes in as many steps as
// doubling from 16 would take), then each about a quarter larger. A pooled
// buffer with its header is a multiple of 16 bytes, as is a relationship's
// record block, so a pooled block split to serve one of the other always
// leaves a rest the pool keeps (it drops rests under 16 bytes); larger
// classes are multiples of 16. The last is past 2^44.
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

constexpr bool pooled(unsigned k) noexcept { return kClassBytes[k] + kSmallHeader <= block_pool::kMaxPooledBytes; }
static_assert(block_pool::kMaxPooledBytes < (std::size_t{1} << (32 - kCountBits)));
constexpr std::size_t header_bytes(unsigned k) noexcept { return pooled(k) ? kSmallHeader : kLargeHeader; }

// The count word of a buffer of class k (for a pooled one, also its mark).
std::atomic<std::uint32_t>& count_word(std::uint8_t* data, unsigned k) noexcept {
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(data - header_bytes(k));
}
// The mark word of a large buffer.
std::atomic<std::uint32_t>& large_mark(std::uint8_t* data) noexcept {
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(data - 4);
}

std::uint32_t sharers(std::uint8_t* data, unsigned k) noexcept {
  const std::uint32_t word = count_word(data, k).load(std::memory_order_acquire);
  return pooled(k) ? (word & kCountMask) : word;
}

// Counts one more sharer; false (and no change) when a pooled buffer's
// count is full.
bool retain(std::uint8_t* data, unsigned k) noexcept {
  std::atomic<std::uint32_t>& word = count_word(data, k);
  if (!pooled(k)) {
    word.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::uint32_t w = word.load(std::memory_order_relaxed);
  do {
    if ((w & kCountMask) == kCountMask) return false;
  } while (!word.compare_exchange_weak(w, w + 1, std::memory_order_relaxed));
  return true;
}

// Moves the mark of a buffer held by one list alone.
void set_mark(std::uint8_t* data, unsigned k, std::size_t mark_at) noexcept {
  if (pooled(k)) {
    count_word(data, k).store(1 | static_cast<std::uint32_t>(mark_at) << kCountBits, std::memory_order_relaxed);
  } else {
    large_mark(data).store(static_cast<std::uint32_t>(mark_at), std::memory_order_relaxed);
  }
}

// Moves the mark from `keep` to `need` if it stands at `keep`.
bool take_mark(std::uint8_t* data, unsigned k, std::size_t keep, std::size_t need) noexcept {
  if (!pooled(k)) {
    std::uint32_t expected = static_cast<std::uint32_t>(keep);
    return large_mark(data).compare_exchange_strong(expected, static_cast<std::uint32_t>(need),
                                                    std::memory_order_acq_rel);
  }
  std::atomic<std::uint32_t>& word = count_word(data, k);
  std::uint32_t w = word.load(std::memory_order_acquire);
  while ((w >> kCountBits) == keep) {
    if (word.compare_exchange_weak(w, (w & kCountMask) | static_cast<std::uint32_t>(need) << kCountBits,
                                   std::memory_order_acq_rel)) {
      return true;
    }
  }
  return false;
}

std::uint8_t* allocate(unsigned k, std::size_t mark_at) {
  const std::size_t header = header_bytes(k);
  auto* block = static_cast<std::uint8_t*>(block_pool::allocate(header + kClassBytes[k]));
  std::uint8_t* data = block + header;
  if (pooled(k)) {
    new (block) std::atomic<std::uint32_t>(1 | static_cast<std::uint32_t>(mark_at) << kCountBits);
  } else {
    new (block) std::atomic<std::uint32_t>(1);
    new (block + 4) std::atomic<std::uint32_t>(static_cast<std::uint32_t>(mark_at));
  }
  return data;
}

void drop(std::uint8_t* data, unsigned k) noexcept {
  const std::uint32_t before = count_word(data, k).fetch_sub(1, std::memory_order_acq_rel);
  if ((pooled(k) ? (before & kCountMask) : before) == 1) {
    block_pool::deallocate(data - header_bytes(k), header_bytes(k) + kClassBytes[k]);
  }
}

}  // namespace

std::size_t AdjList::class_bytes(unsigned k) noexcept { return kClassBytes[k]; }

unsigned AdjList::class_for(std::size_t n) {
  const auto* it = std::lower_bound(kClassBytes.begin(), kClassBytes.end(), n);
  if (it == kClassBytes.end()) throw std::bad_alloc();
  return static_cast<unsigned>(it - kClassBytes.begin());
}

AdjList::AdjList(const AdjList& other) : word_(0), ptr_(nullptr) { assign(other); }

AdjList::AdjList(AdjList&& other) noexcept : word_(other.word_), ptr_(other.ptr_) {  // inline bytes too
  other.word_ = 0;
}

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
    word_ = other.word_;
    ptr_ = other.ptr_;
    other.word_ = 0;
  }
  return *this;
}

AdjList::~AdjList() { release(); }

void AdjList::release() noexcept {
  if (on_heap()) drop(ptr_, size_class());
  word_ = 0;
}

// A copy holds its bytes inline when they fit, else shares the heap buffer.
void AdjList::assign(const AdjList& other) {
  std::size_t len = other.size_bytes();
  if (len <= kInlineBytes) {
    std::memcpy(inline_, other.data(), len);
    word_ = static_cast<std::uint64_t>(len) << kLenShift;
  } else if (retain(other.ptr_, other.size_class())) {
    ptr_ = other.ptr_;
    word_ = other.word_;
  } else {
    const unsigned k = other.size_class();
    ptr_ = allocate(k, len);
    std::memcpy(ptr_, other.ptr_, len);
    word_ = (static_cast<std::uint64_t>(len) << kLenShift) | (static_cast<std::uint64_t>(k) << 1) | 1;
  }
}

void AdjList::make_room(std::size_t keep, std::size_t need) {
  if (on_heap()) {
    const std::size_t cap = class_bytes(size_class());
    if (need <= cap) {
      const unsigned k = size_class();
      if (sharers(ptr_, k) == 1) {
        set_mark(ptr_, k, need);
        return;
      }
      if (need > keep && cap <= std::numeric_limits<std::uint32_t>::max() && take_mark(ptr_, k, keep, need)) {
        return;
      }
    }
  }
  const unsigned k = class_for(std::max(keep, need));
  std::uint8_t* p = allocate(k, need);
  std::memcpy(p, data(), keep);
  if (on_heap()) drop(ptr_, size_class());
  ptr_ = p;
  word_ = (static_cast<std::uint64_t>(keep) << kLenShift) | (static_cast<std::uint64_t>(k) << 1) | 1;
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

void AdjList::push(std::uint64_t neighbour, std::uint64_t relationship, std::uint32_t type_id) {
  std::uint8_t entry[kMaxEntryBytes];
  std::size_t n = encode_entry(neighbour, relationship, type_id, entry);
  std::size_t len = size_bytes();
  std::size_t need = len + n;
  if (on_heap() || need > kInlineBytes) make_room(len, need);
  std::memcpy(data() + len, entry, n);
  set_len(need);
}

bool AdjList::remove(std::uint64_t relationship) {
  const std::uint8_t* base = data();
  const std::uint8_t* end = base + size_bytes();
  const std::uint8_t* p = base;
  AdjEntry e;
  while (p != end) {
    std::size_t n = AdjIter::decode(p, end, e);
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
  return on_heap() ? header_bytes(size_class()) + capacity() : 0;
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

}  // namespace zelk::store
