// One node's adjacency in one direction, and the relationship-type filter
// applied while walking it.
//
// AdjList is a byte string of variable-width entries, one per attached
// relationship in attach order. Entry layout:
//   header    1 byte   bits 0-2 neighbour width - 1, bits 3-5 relationship id
//                      width - 1, bits 6-7 type width code (0: 1, 1: 2, 2: 4;
//                      3: no type bytes, the type id is 0)
//   type id   0/1/2/4  little-endian
//   neighbour 1..8     little-endian, fewest bytes that hold it (at least 1)
//   rel id    1..8     little-endian, fewest bytes that hold it (at least 1)
// The graph's first relationship type has id 0, so a graph of one type
// spends no bytes on it. In a small graph an entry is 3 or 4 bytes.
//
// The list object is one 8-byte word: up to 7 bytes of entries live in it
// (with their length in its first byte), beyond that it points at a heap
// buffer of 12, 28, 44 or 60 bytes, then of size classes 16 bytes apart up
// to 252 and about a quarter apart beyond (so a large list wastes about a
// tenth of its bytes, not a third as doubling would). The buffer's header
// holds the list's length, the buffer's size class, the list's form and the
// count of the lists sharing it.
// A heap list whose entries are all of the graph's first relationship type
// (type id 0) and held without their own headers also keeps the number of
// its entries in the word's top 16 bits, so a count of them reads no buffer.
//
// Form of a heap buffer: entries of a list usually share their widths and
// type width (ids of one graph grow alike), so a buffer may hold entries
// without their header bytes, all read with one header kept in the buffer's
// header ("fixed" form: each entry is its type bytes, neighbour and
// relationship id at that header's widths, narrower values padded with zero
// bytes). A list goes to the heap in the fixed form when its entries share
// the type width and the fixed form takes no more bytes than entries with
// their own headers. An entry with a wider id widens a fixed list; one of
// another type width rewrites it in whichever form is then smaller. A
// list in the per-entry form stays in it until it is emptied. Inline lists
// always carry per-entry headers. The form changes the bytes only: entries,
// their order and every walk over them are the same.
//
// Copies of a list share its heap buffer (counted). The bytes a list holds
// never change while another list shares its buffer: a list rewrites its
// buffer in place only when it holds it alone. Appending to a shared
// buffer goes in place too when the buffer has room past every sharer's
// entries, for lists that know their length from their count tag (see
// adjacency.cpp); otherwise the list first copies its bytes. (A graph
// version that is still held, as the live version is while a statement
// writes its copy, thus shares its buffers with the lists the statement
// appends to, and each keeps reading exactly its own entries.)
#pragma once

#include <atomic>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <ranges>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zelk::store {

struct AdjEntry {
  std::uint64_t neighbour;
  std::uint64_t relationship;
  std::uint32_t type_id;
  bool operator==(const AdjEntry&) const = default;
};

class AdjIter;

class AdjList {
 public:
  static constexpr std::size_t kInlineBytes = 7;
  static constexpr std::size_t kMaxEntryBytes = 1 + 4 + 8 + 8;
  static constexpr unsigned kClassCount = 128;
  // In a heap buffer's header word: the flag of the fixed form and where
  // its entry header sits (see adjacency.cpp).
  static constexpr std::uint32_t kFixedBit = std::uint32_t{1} << 17;
  static constexpr unsigned kFixedHeaderShift = 18;

  AdjList() noexcept : word_(0) {}
  AdjList(const AdjList& other);
  AdjList(AdjList&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  AdjList& operator=(const AdjList& other);
  AdjList& operator=(AdjList&& other) noexcept;
  ~AdjList();

  // Appends the entry of a relationship attached to this node.
  void push(std::uint64_t neighbour, std::uint64_t relationship, std::uint32_t type_id);
  // Removes the first entry with this relationship id, keeping the order of
  // the rest; false (and no change) when there is none.
  bool remove(std::uint64_t relationship);

  AdjIter iter() const;
  AdjIter begin() const;
  std::default_sentinel_t end() const noexcept { return {}; }

  // The entry bytes in the list's form (see fixed_header).
  std::span<const std::uint8_t> bytes() const noexcept { return {data(), size_bytes()}; }
  // The header every entry is read with when the list's buffer holds its
  // entries without their own headers; none when each entry carries one.
  std::optional<std::uint8_t> fixed_header() const noexcept {
    if (!on_heap()) return std::nullopt;
    const std::uint32_t w = header_word_of(heap());
    if ((w & kFixedBit) == 0) return std::nullopt;
    return static_cast<std::uint8_t>(w >> kFixedHeaderShift);
  }
  std::size_t size_bytes() const noexcept {
    return on_heap() ? own_length(header_word_of(heap())) : static_cast<std::size_t>((word_ >> 1) & 7);
  }
  bool empty() const noexcept { return size_bytes() == 0; }
  bool on_heap() const noexcept { return (word_ & 1) != 0; }
  // The number of entries, read from the list's own word without loading
  // its buffer, when the word knows it: a heap list whose entries are all
  // of type id 0 (the graph's first relationship type) held without their
  // own headers, of at most kMaxKnownCount entries. Nothing otherwise (an
  // inline list, whose entries are in the word anyway, included).
  std::optional<std::size_t> known_first_type_count() const noexcept {
    const std::uint64_t tag = word_ >> kTagShift;
    if (!on_heap() || tag == 0) return std::nullopt;
    return static_cast<std::size_t>(tag - 1);
  }
  static constexpr std::size_t kMaxKnownCount = 0xFFFE;
  std::size_t capacity() const noexcept;
  std::size_t count() const;  // number of entries (a walk)
  // The bytes of its heap buffer (header included), 0 when inline; a
  // buffer shared by copies counts in full for each.
  std::size_t heap_bytes() const noexcept;
  // Asks the processor to start loading the first bytes of a heap list
  // (without waiting on its header for the length). The address is
  // worked out as an integer: taken from heap(), GCC 12 at -O2 dropped
  // both prefetches, and loads reading a list fell back to waiting on it.
  void prefetch() const noexcept {
    if (on_heap()) {
      const std::uintptr_t at = static_cast<std::uintptr_t>((word_ & kAddressMask) - 1);
      __builtin_prefetch(reinterpret_cast<const void*>(at - 4));
      __builtin_prefetch(reinterpret_cast<const void*>(at + 60));
    }
  }

  // The encoding of one entry; returns its size (at most kMaxEntryBytes).
  static std::size_t encode_entry(std::uint64_t neighbour, std::uint64_t relationship,
                                  std::uint32_t type_id, std::uint8_t* out) noexcept;
  // The header-less encoding of one entry at the widths of header h (which
  // must hold it); returns its size.
  static std::size_t encode_fixed_entry(std::uint8_t h, std::uint64_t neighbour, std::uint64_t relationship,
                                        std::uint32_t type_id, std::uint8_t* out) noexcept;
  // The capacity of a heap buffer of size class k, and the smallest class
  // holding n bytes.
  static std::size_t class_bytes(unsigned k) noexcept;
  static unsigned class_for(std::size_t n);

 private:
  // word_: bit 0 set when the bytes are on the heap; then bits 0-47 are the
  // buffer's address (at least 4-byte aligned) plus 1, and bits 48-63 the
  // count tag: the number of entries plus 1 when every entry is of type id
  // 0 and the buffer holds them without their own headers (so the count is
  // the length over one entry's size), 0 when not so or past
  // kMaxKnownCount. A list set on a new buffer sets the tag from the
  // buffer's header, and every change of the length sets it again; a copy
  // sharing the buffer carries the same tag, and the tag, not the header,
  // then tells each sharer its own length. Else bits 1-3 hold the length
  // and the other 7 bytes of the object the entry bytes.
  static constexpr std::size_t kInlineAt = std::endian::native == std::endian::little ? 1 : 0;
  static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
  static constexpr unsigned kTagShift = 48;
  static constexpr std::uint64_t kAddressMask = (std::uint64_t{1} << kTagShift) - 1;
  std::uint8_t* heap() const noexcept {
    return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>((word_ & kAddressMask) - 1));
  }
  // Sets the list on buffer p (its header written), with its count tag.
  void set_heap(std::uint8_t* p);
  // The word's address bits for buffer p (which must fit them).
  static std::uint64_t address_word(std::uint8_t* p);
  // The count tag after one more entry of the same form is appended: one
  // more, or none past kMaxKnownCount (and none stays none). The appends
  // that keep the form (the usual ones) thus set it without a division.
  static std::uint64_t grown_tag(std::uint64_t tag) noexcept {
    return tag != 0 && tag <= kMaxKnownCount ? tag + 1 : 0;
  }
  // Sets the count tag again from the buffer's header after its length changed.
  void retag() { set_heap(heap()); }
  // The size of an entry read with header h when it has no header of its
  // own and its type takes no bytes (the entries a count tag counts).
  static constexpr std::size_t untyped_fixed_size(std::uint8_t h) noexcept {
    return (h & 7u) + 1 + ((h >> 3) & 7u) + 1;
  }
  // The length of this heap list, whose buffer's header word is w: from
  // its count tag when it has one, else from the buffer's header. A buffer
  // whose lists have count tags may be shared by lists of different
  // lengths (see adjacency.cpp), each reading only its own prefix, so the
  // header then holds the longest of them.
  std::size_t own_length(std::uint32_t w) const noexcept {
    const std::uint64_t tag = word_ >> kTagShift;
    if (tag != 0) return static_cast<std::size_t>(tag - 1) * untyped_fixed_size(static_cast<std::uint8_t>(w >> kFixedHeaderShift));
    return heap_length(heap());
  }
  // The header word of a heap buffer (see adjacency.cpp): length bits 0-9,
  // size class bits 10-16, the fixed form's flag bit 17 and header bits
  // 18-25, the count of sharers bits 26-31.
  static std::uint32_t header_word_of(const std::uint8_t* data) noexcept {
    return reinterpret_cast<const std::atomic<std::uint32_t>*>(data - 4)->load(std::memory_order_relaxed);
  }
  // The length in a buffer's header: the low 10 bits of the 32-bit header
  // word just before the bytes, or, when those hold 0x3FF, the 8 bytes
  // before that word.
  static std::size_t heap_length(const std::uint8_t* data) noexcept {
    const std::uint32_t small = header_word_of(data) & 0x3FF;
    if (small != 0x3FF) return small;
    std::uint64_t large;
    std::memcpy(&large, data - 12, 8);
    return static_cast<std::size_t>(large);
  }
  const std::uint8_t* data() const noexcept {
    return on_heap() ? heap() : reinterpret_cast<const std::uint8_t*>(&word_) + kInlineAt;
  }
  std::uint8_t* data() noexcept {
    return on_heap() ? heap() : reinterpret_cast<std::uint8_t*>(&word_) + kInlineAt;
  }
  void set_len(std::size_t len);
  void assign(const AdjList& other);
  // Holds the entries of `other` (in the fixed form) inline with their own
  // headers when they fit there; false (and no change) when they do not.
  bool assign_inline(const AdjList& other);
  void release() noexcept;
  // Makes the bytes up to `need` writable, where the list's own bytes end
  // at `keep` (need > keep appends, need <= keep rewrites within): in place
  // when the list holds its buffer alone and the buffer has room; otherwise
  // in a copy of the first `keep` bytes (in the same form), grown to the
  // class holding `need`.
  void make_room(std::size_t keep, std::size_t need);
  // Writes the list and then the entry `added` (encoded in the per-entry
  // form as the n bytes at `entry`) into a new buffer in the smaller form
  // that holds them all.
  void rebuild_with(const std::uint8_t* entry, std::size_t n, const AdjEntry& added);
  // The same for a list held inline (it goes to the heap).
  void spill_with(const std::uint8_t* entry, std::size_t n, const AdjEntry& added);

  std::uint64_t word_;
};
static_assert(sizeof(AdjList) == 8);

// Cursor over an AdjList's entries. Also an input iterator for range-for
// (compare with std::default_sentinel). The list must outlive the cursor and
// stay unchanged while it is in use.
class AdjIter {
 public:
  using value_type = AdjEntry;
  using difference_type = std::ptrdiff_t;

  AdjIter() = default;
  // Over entries that each carry their header.
  AdjIter(const std::uint8_t* begin, std::size_t len) : cur_(begin), end_(begin + len) {
    advance();
  }
  // Over entries without headers, each read with header h.
  AdjIter(const std::uint8_t* begin, std::size_t len, std::uint8_t h)
      : cur_(begin), end_(begin + len), fixed_header_(h), fixed_(true) {
    advance();
  }

  // The next entry, or none at the end.
  std::optional<AdjEntry> next() {
    if (done_) return std::nullopt;
    AdjEntry e = entry_;
    advance();
    return e;
  }

  const AdjEntry& operator*() const noexcept { return entry_; }
  const AdjEntry* operator->() const noexcept { return &entry_; }
  AdjIter& operator++() {
    advance();
    return *this;
  }
  void operator++(int) { advance(); }
  bool operator==(std::default_sentinel_t) const noexcept { return done_; }

  // Decodes the entry at p (which ends before `end`); returns its size.
  // Reading past `end` is a broken invariant.
  static std::size_t decode(const std::uint8_t* p, const std::uint8_t* end, AdjEntry& out) {
    if (p == end) throw_truncated();
    return 1 + decode_fields(p[0], p + 1, end, out);
  }
  // Decodes the header-less entry at p read with header h; returns its
  // size. Reading past `end` is a broken invariant.
  static std::size_t decode_fields(std::uint8_t h, const std::uint8_t* p, const std::uint8_t* end, AdjEntry& out) {
    // The type widths of codes 0..3, four bits each.
    unsigned wt = (0x0421u >> (4 * (h >> 6))) & 0xF;
    unsigned wn = (h & 7) + 1;
    unsigned wr = ((h >> 3) & 7) + 1;
    std::size_t n = wt + wn + wr;
    if (static_cast<std::size_t>(end - p) < n) throw_truncated();
    const std::uint8_t* q = p;
    out.type_id = wt == 0 ? 0 : static_cast<std::uint32_t>(read_le(q, wt, end));
    q += wt;
    out.neighbour = read_le(q, wn, end);
    q += wn;
    out.relationship = read_le(q, wr, end);
    return n;
  }

 private:
  // `width` little-endian bytes at p: one 8-byte load and a mask when eight
  // bytes are readable before `end`, else byte by byte.
  static std::uint64_t read_le(const std::uint8_t* p, unsigned width, const std::uint8_t* end) noexcept {
    std::uint64_t v = 0;
    if (end - p >= 8) {
      std::memcpy(&v, p, 8);
      if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
      return v & (~std::uint64_t{0} >> (64 - 8 * width));
    }
    for (unsigned i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
  }
  [[noreturn]] static void throw_truncated();

  void advance() {
    if (cur_ == end_) {
      done_ = true;
      return;
    }
    cur_ += fixed_ ? decode_fields(fixed_header_, cur_, end_, entry_) : decode(cur_, end_, entry_);
    done_ = false;
  }

  const std::uint8_t* cur_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  AdjEntry entry_{};
  bool done_ = true;
  std::uint8_t fixed_header_ = 0;
  bool fixed_ = false;
};

inline AdjIter AdjList::iter() const {
  if (on_heap()) {
    const std::uint32_t w = header_word_of(heap());
    if ((w & kFixedBit) != 0) return AdjIter(heap(), own_length(w), static_cast<std::uint8_t>(w >> kFixedHeaderShift));
    return AdjIter(heap(), heap_length(heap()));
  }
  return AdjIter(data(), size_bytes());
}
inline AdjIter AdjList::begin() const { return iter(); }

// Selects adjacency entries by relationship type id.
class TypeFilter {
 public:
  enum class Kind : std::uint8_t { Any, One, Set, Nothing };

  static TypeFilter any() noexcept { return TypeFilter(Kind::Any); }
  static TypeFilter nothing() noexcept { return TypeFilter(Kind::Nothing); }
  static TypeFilter one(std::uint32_t id) noexcept {
    TypeFilter f(Kind::One);
    f.inline_[0] = id;
    f.size_ = 1;
    return f;
  }
  // Several ids, in the given order: none gives nothing, one gives one().
  static TypeFilter of_ids(std::span<const std::uint32_t> ids);

  // From relationship type names against a dictionary offering
  // `id_of(name) -> optional<uint32_t>`: no names accept every type; names
  // the dictionary does not know are dropped, and when none is known nothing
  // is accepted.
  template <class Names, class Dict>
    requires requires(const Dict& d, std::string_view n) {
      { d.id_of(n) } -> std::convertible_to<std::optional<std::uint32_t>>;
    }
  static TypeFilter resolve(const Names& names, const Dict& dict) {
    if (std::ranges::size(names) == 1) {  // the usual single type, without a list
      const std::optional<std::uint32_t> id = dict.id_of(std::string_view(*std::ranges::begin(names)));
      return id ? one(*id) : nothing();
    }
    std::vector<std::uint32_t> ids;
    bool any_name = false;
    for (const auto& name : names) {
      any_name = true;
      if (std::optional<std::uint32_t> id = dict.id_of(std::string_view(name))) ids.push_back(*id);
    }
    if (!any_name) return any();
    return of_ids(ids);
  }

  bool matches(std::uint32_t type_id) const noexcept {
    switch (kind_) {
      case Kind::Any:
        return true;
      case Kind::One:
        return inline_[0] == type_id;
      case Kind::Set:
        if (size_ <= kInlineIds) {
          bool hit = false;
          for (std::uint32_t i = 0; i < size_; ++i) hit |= inline_[i] == type_id;
          return hit;
        }
        return set_matches(type_id);
      case Kind::Nothing:
        return false;
    }
    return false;
  }

  Kind kind() const noexcept { return kind_; }
  std::span<const std::uint32_t> ids() const noexcept {
    return {size_ <= kInlineIds ? inline_ : heap_.data(), size_};
  }

 private:
  static constexpr std::size_t kInlineIds = 4;
  explicit TypeFilter(Kind kind) noexcept : kind_(kind) {}
  bool set_matches(std::uint32_t type_id) const noexcept;

  Kind kind_;
  std::uint32_t size_ = 0;
  std::uint32_t inline_[kInlineIds] = {};
  std::vector<std::uint32_t> heap_;  // used only past kInlineIds ids
};

// How many entries of `list` the filter accepts, read from the list's word
// when it knows its count (known_first_type_count), else from the entry
// headers and type bytes alone: neither the neighbour nor the relationship
// id is decoded. A count over one side of a node's adjacency walks the same
// entries as iterating the list with the filter.
std::size_t count_matching_entries(const AdjList& list, const TypeFilter& filter);

}  // namespace zelk::store
