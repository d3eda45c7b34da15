#include "store/cow/adjacency.hpp"

#include <atomic>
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

std::size_t next_pow2(std::size_t n) noexcept { return std::bit_ceil(n); }

// A heap buffer is an 8-byte header, the count of the lists sharing it, then
// the entry bytes. Copying a list (as a graph copy does, chunk by chunk,
// when a write first touches a chunk) shares the buffer; a list changes
// its buffer in place only while no other list shares it, and otherwise
// first copies it. Buffers come from the record block pool: adjacency
// grows a little with every relationship, and the pool hands a freed
// buffer to the next list that grows to its size.
constexpr std::size_t kBufferHeader = 8;

std::atomic<std::uint32_t>& sharers(std::uint8_t* data) noexcept {
  return *reinterpret_cast<std::atomic<std::uint32_t>*>(data - kBufferHeader);
}

std::uint8_t* allocate(std::size_t cap) {
  auto* block = static_cast<std::uint8_t*>(block_pool::allocate(kBufferHeader + cap));
  new (block) std::atomic<std::uint32_t>(1);
  return block + kBufferHeader;
}

void drop(std::uint8_t* data, std::size_t cap) noexcept {
  if (sharers(data).fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_pool::deallocate(data - kBufferHeader, kBufferHeader + cap);
  }
}

}  // namespace

AdjList::AdjList(const AdjList& other) : word_(0) { assign(other); }

AdjList::AdjList(AdjList&& other) noexcept : word_(other.word_) {
  std::memcpy(inline_, other.inline_, kInlineBytes);  // the heap pointer and capacity too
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
    std::memcpy(inline_, other.inline_, kInlineBytes);
    other.word_ = 0;
  }
  return *this;
}

AdjList::~AdjList() { release(); }

void AdjList::release() noexcept {
  if (on_heap()) drop(heap_.ptr, heap_.cap);
  word_ = 0;
}

// A copy holds its bytes inline when they fit, else shares the heap buffer.
void AdjList::assign(const AdjList& other) {
  std::size_t len = other.size_bytes();
  if (len <= kInlineBytes) {
    std::memcpy(inline_, other.data(), len);
    word_ = static_cast<std::uint64_t>(len) << 1;
  } else {
    sharers(other.heap_.ptr).fetch_add(1, std::memory_order_relaxed);
    heap_ = other.heap_;
    word_ = other.word_;
  }
}

void AdjList::make_room(std::size_t need) {
  const bool shared = on_heap() && sharers(heap_.ptr).load(std::memory_order_acquire) != 1;
  if (need <= capacity() && !shared) return;
  const std::size_t cap = need > capacity() ? next_pow2(need) : heap_.cap;
  std::uint8_t* p = allocate(cap);
  std::memcpy(p, data(), size_bytes());
  if (on_heap()) drop(heap_.ptr, heap_.cap);
  heap_.ptr = p;
  heap_.cap = cap;
  word_ |= 1;
}

std::size_t AdjList::encode_entry(std::uint64_t neighbour, std::uint64_t relationship,
                                  std::uint32_t type_id, std::uint8_t* out) noexcept {
  unsigned wn = byte_width(neighbour);
  unsigned wr = byte_width(relationship);
  unsigned wt;
  std::uint8_t code;
  if (type_id < 256) {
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
  make_room(need);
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
      make_room(len);  // a shared buffer is copied first
      std::uint8_t* q = data() + at;
      std::memmove(q, q + n, len - at - n);
      set_len(size_bytes() - n);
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
