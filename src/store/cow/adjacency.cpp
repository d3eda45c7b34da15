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

// A heap buffer is an 8-byte header, then the entry bytes. The header holds
// the count of the lists sharing the buffer and its high-water mark: the
// length the longest sharer has written, as its low 32 bits (appending in
// place while shared is only done for buffers under 4 GiB, where those bits
// are the whole length). Copying a list (as a graph copy does, chunk by
// chunk, when a write first touches a chunk) shares the buffer. The bytes
// below the mark never change while the buffer is shared: a sharer appends
// past the mark after moving it there (one compare-and-swap, so two copies
// of a graph written on two threads cannot both take it), and a sharer
// that is not at the mark, or that removes an entry, first copies. Buffers
// come from the record block pool: adjacency grows a little with every
// relationship, and the pool hands a freed buffer to the next list that
// grows to its size.
constexpr std::size_t kBufferHeader = 8;
constexpr unsigned kClasses = 128;

std::atomic<std::uint32_t>& sharers(std::uint8_t* data) noexcept {
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(data - kBufferHeader);
}
std::atomic<std::uint32_t>& mark(std::uint8_t* data) noexcept {
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(data - kBufferHeader + 4);
}

// Class capacities: 16, 32 and 64 bytes (a small list grows in few steps,
// so few blocks are copied and freed), then each an eighth larger than the
// one before up to 256 bytes (where most lists of a graph with a few
// relationships per node end, so their unused tails stay short), then each
// a quarter larger; rounded up to 8 bytes. The last is past 2^44.
constexpr std::array<std::size_t, kClasses> kClassBytes = [] {
  std::array<std::size_t, kClasses> out{};
  std::size_t bytes = 16;
  for (unsigned k = 0; k < kClasses; ++k) {
    out[k] = bytes;
    if (bytes < 64) {
      bytes *= 2;
    } else if (bytes < 256) {
      bytes = (bytes + bytes / 8 + 7) / 8 * 8;
    } else {
      bytes = (bytes + bytes / 4 + 7) / 8 * 8;
    }
  }
  return out;
}();

std::uint8_t* allocate(unsigned k, std::uint32_t mark_at) {
  auto* block = static_cast<std::uint8_t*>(block_pool::allocate(kBufferHeader + kClassBytes[k]));
  new (block) std::atomic<std::uint32_t>(1);
  new (block + 4) std::atomic<std::uint32_t>(mark_at);
  return block + kBufferHeader;
}

void drop(std::uint8_t* data, unsigned k) noexcept {
  if (sharers(data).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_pool::deallocate(data - kBufferHeader, kBufferHeader + kClassBytes[k]);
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
  } else {
    sharers(other.ptr_).fetch_add(1, std::memory_order_relaxed);
    ptr_ = other.ptr_;
    word_ = other.word_;
  }
}

void AdjList::make_room(std::size_t keep, std::size_t need) {
  if (on_heap()) {
    const std::size_t cap = class_bytes(size_class());
    if (need <= cap) {
      if (sharers(ptr_).load(std::memory_order_acquire) == 1) {
        mark(ptr_).store(static_cast<std::uint32_t>(need), std::memory_order_relaxed);
        return;
      }
      std::uint32_t expected = static_cast<std::uint32_t>(keep);
      if (need > keep && cap <= std::numeric_limits<std::uint32_t>::max() &&
          mark(ptr_).compare_exchange_strong(expected, static_cast<std::uint32_t>(need),
                                             std::memory_order_acq_rel)) {
        return;
      }
    }
  }
  const unsigned k = class_for(std::max(keep, need));
  std::uint8_t* p = allocate(k, static_cast<std::uint32_t>(need));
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
  return on_heap() ? kBufferHeader + capacity() : 0;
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

}  // namespace

std::size_t count_matching_entries(const AdjList& list, const TypeFilter& filter) {
  const std::span<const std::uint8_t> bytes = list.bytes();
  const std::uint8_t* const p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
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
