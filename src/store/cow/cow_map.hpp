// CowMap<K, V>: an unordered copy-on-write map, a 32-way hash trie whose
// leaves are small hash tables.
//
// A key's route is key_route(key) (KeyHasher's finish value times
// kRouteMultiplier unless the key type routes its keys itself); the digit
// at depth d (root 0) is bits 59-5d .. 63-5d of the route, and the hash the
// leaf tables keep of a key is hash_of_route(route) (map_hash). Leaves at depth 11
// or less hold at most 448 keys; the 449th distinct key splits a leaf into a
// Branch of 32 children. No Branch exists at depth 12 or deeper, and leaves
// there are unbounded. Removing a key from a leaf that keeps 3 or fewer
// collapses its parent Branch into one Leaf when none of the 32 children is a
// Branch and they hold at most 111 keys in all.
//
// Copying a map copies the root pointer and the length. A write makes unique
// (clones when shared) every node on the path from the root to the leaf it
// changes and nothing else; reads never copy; an operation that ends up
// changing nothing (removing or get_mut of an absent key) probes read-only
// first and copies nothing. A CowMap is written only by the one owner holding
// it exclusively; copies may be read concurrently on other threads.
//
// Leaf tables keep their entries densely in insertion order, with removal
// moving the last entry into the gap, and beside each a byte of its key's
// hash that lookups scan; tables past 512 entries are also open-addressed
// on the key's finish value.
#pragma once



#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "store/cow/cow_hasher.hpp"
#include "store/cow/cow_ptr.hpp"
#include "store/cow/leaf_memory.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

template <class K, class V>
class CowMap {
 public:
  static constexpr unsigned kFanout = 32;
  static constexpr unsigned kMaxBranchDepth = 11;
  static constexpr std::size_t kLeafMax = 448;
  static constexpr std::size_t kCollapseBelow = 4;  // a leaf left with fewer keys tries a collapse
  static constexpr std::size_t kCollapseMax = 111;  // ... when its siblings hold at most this many
  // A lookup reaching a leaf at this depth or deeper fetches the leaf's
  // first lines together (Table::prefetch_near). Two levels of branches
  // above a leaf mean the map held thousands of keys there, whose leaves
  // a program probing one key per call (a lookup or an expansion from
  // Python, between which its own work evicts them) meets cold: the
  // header, the tags and the entry would otherwise be waited for one
  // after another. In a smaller map the lines mostly sit in the cache
  // already, and the extra fetches would only displace others.
  static constexpr unsigned kNearFromDepth = 2;

  static constexpr unsigned digit(std::uint64_t route, unsigned depth) noexcept {
    return static_cast<unsigned>(route >> (59 - 5 * depth)) & (kFanout - 1);
  }

  // ---- Leaf table ------------------------------------------------------

  class Node;

  class Table {
   public:
    // The key's hash is not kept beside it (the equality index holds one
    // entry per distinct value, so every word counts). Beside each entry
    // sits one byte of it (its tag). A table of at most kScanMax entries,
    // which every leaf above the deepest level is, finds a key by scanning
    // the tags, 16 at a time, and comparing the keys whose tag matches: one
    // byte per key instead of a slot array. A larger table (a leaf at the
    // deepest level, or a table entries are drained into) also keeps an
    // open-addressed slot array, built when it passes kScanMax; a rehash or
    // a split computes the hashes again.
    //
    // A table is one block (Rep): the reference count a trie node keeps
    // on it, the length and capacity, the slot array's pointer, then the
    // tags and then the entries, side by side. A lookup thus reads the
    // block's first line (header and, for a leaf of up to 40 keys, every
    // tag) and the line of the entry it compares: two lines of one block,
    // where three separate blocks (the table, its tags, its entries) would
    // be three dependent misses on as many pages. A lone lookup also starts
    // fetching the block's next lines with its first (prefetch_near), so
    // that in a small leaf the entry's miss overlaps the header's.
    struct Entry {
      K key;
      V value;
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    static constexpr std::size_t kScanMax = 512;
    // What a lone lookup fetches of a leaf's block at once (prefetch_near):
    // twelve lines, which one core keeps in flight together, and the whole
    // block of a leaf of up to about 30 entries of 24 bytes, the size most
    // leaves of an equality index of a million keys have (each leaf that
    // split at kLeafMax keys left 32 of about 14).
    static constexpr std::size_t kNearBytes = 768;

    Table() noexcept = default;
    explicit Table(std::size_t expected) { reserve(expected); }
    Table(const Table& other) : Table(other, 0) {}
    Table(Table&& other) noexcept : rep_(std::exchange(other.rep_, nullptr)) {}
    Table& operator=(const Table& other) {
      if (this != &other) *this = Table(other);
      return *this;
    }
    Table& operator=(Table&& other) noexcept {
      Rep* old = std::exchange(rep_, std::exchange(other.rep_, nullptr));
      destroy(old);
      return *this;
    }
    ~Table() { destroy(rep_); }
    // A copy with room for `extra` more entries.
    Table(const Table& other, std::size_t extra) {
      const std::size_t n = other.size();
      if (n + extra == 0) return;
      Table out;
      out.rep_ = make_rep(n + extra);
      const Entry* from = other.entries_data();
      Entry* to = out.entries_data();
      for (std::size_t i = 0; i < n; ++i) {
        ::new (static_cast<void*>(to + i)) Entry(from[i]);
        out.rep_->size = static_cast<std::uint32_t>(i + 1);
      }
      if (n != 0) std::memcpy(out.tags(), other.tags(), n);
      if (other.has_slots() && slot_capacity_for(n + extra) <= other.slot_count()) {
        out.rep_->slots = new std::vector<std::uint32_t>(*other.rep_->slots);
      } else if (n + extra > kScanMax) {
        out.rehash(slot_capacity_for(n + extra));
      }
      rep_ = std::exchange(out.rep_, nullptr);
    }

    std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    // Entries the block has room for.
    std::size_t capacity() const noexcept { return rep_ ? rep_->capacity : 0; }
    std::span<const Entry> entries() const noexcept {
      return rep_ ? std::span<const Entry>(entries_data(), rep_->size) : std::span<const Entry>();
    }
    Entry& entry_at(std::size_t pos) noexcept { return entries_data()[pos]; }
    // The table's block, for tests and measurements (null when it has none).
    const void* block() const noexcept { return rep_; }
    // The bytes of a block of `capacity` entries.
    static constexpr std::size_t block_bytes(std::size_t capacity) noexcept {
      return entries_at(capacity) + capacity * sizeof(Entry);
    }

    void reserve(std::size_t n) {
      if (n > capacity()) reallocate(n);
      if (n > kScanMax) {
        const std::size_t cap = slot_capacity_for(n);
        if (cap > slot_count()) rehash(cap);
      }
    }

    // The first position, in order, whose tag byte matches `hash`'s and
    // that `accept` takes; npos when none. Only for tables without slots.
    template <class Accept>
    std::size_t first_tag_match(std::uint64_t hash, Accept&& accept) const noexcept {
      if (rep_ == nullptr) return npos;
      const std::uint8_t tag = tag_of(hash);
      const std::uint8_t* tags = this->tags();
      const std::size_t n = rep_->size;
      std::size_t i = 0;
#if defined(__SSE2__)
      const __m128i want = _mm_set1_epi8(static_cast<char>(tag));
      for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + i));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, want)));
        while (hits != 0) {
          const std::size_t pos = i + static_cast<std::size_t>(std::countr_zero(hits));
          if (accept(pos)) return pos;
          hits &= hits - 1;
        }
      }
      if (i < n && n >= 16) {
        // The last 16 tags, those before i (scanned above) masked off.
        const std::size_t base = n - 16;
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags + base));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, want)));
        hits &= ~((1u << (i - base)) - 1);
        while (hits != 0) {
          const std::size_t pos = base + static_cast<std::size_t>(std::countr_zero(hits));
          if (accept(pos)) return pos;
          hits &= hits - 1;
        }
        return npos;
      }
#endif
      for (; i < n; ++i) {
        if (tags[i] == tag && accept(i)) return i;
      }
      return npos;
    }

    std::size_t find(std::uint64_t hash, const K& key) const noexcept {
      if (has_slots()) return probe(hash, key);
      const Entry* es = entries_data_or_null();
      return first_tag_match(hash, [&](std::size_t pos) { return es[pos].key == key; });
    }
    const V* get(std::uint64_t hash, const K& key) const noexcept {
      std::size_t pos = find(hash, key);
      return pos == npos ? nullptr : &entries_data()[pos].value;
    }

    // A lookup in steps, for callers that probe many keys and start each
    // step's memory loads several keys before they need them:
    //   prefetch_block()          fetches the block's first line (its
    //                             header and first tags);
    //   prefetch_probe(hash)      fetches what a find reads first (the tags,
    //                             or the home slot of a slotted table);
    //   candidate(hash)           the first position a find would compare
    //                             (its tag or slot matches), npos when none:
    //                             then the key is absent;
    //   prefetch_entry(pos)       fetches that entry;
    //   get_at(pos, hash, key)    the answer of get(hash, key), comparing the
    //                             candidate first and finding again only
    //                             when the candidate holds another key;
    //   get_at_if(pos, hash, is)  the same, the key told by a test `is(k)`
    //                             that holds for it alone (callers whose
    //                             keys are not held as K).
    void prefetch_block() const noexcept {
      if (rep_ != nullptr) __builtin_prefetch(rep_);
    }
    // Fetches the lines after the block's first one, up to kNearBytes from
    // the line it starts in, for a lone lookup about to read the first
    // line: the entry it then compares is usually among them, so that its
    // miss overlaps the first line's instead of following it.
    void prefetch_near() const noexcept {
      const std::uintptr_t line = reinterpret_cast<std::uintptr_t>(rep_) & ~std::uintptr_t{63};
      for (std::uintptr_t off = 64; off < kNearBytes; off += 64) {
        __builtin_prefetch(reinterpret_cast<const char*>(line + off));
      }
    }
    void prefetch_probe(std::uint64_t hash) const noexcept {
      if (rep_ == nullptr) return;
      if (has_slots()) {
        __builtin_prefetch(rep_->slots->data() + (static_cast<std::size_t>(hash) & (slot_count() - 1)));
        return;
      }
      const char* tags = reinterpret_cast<const char*>(this->tags());
      const std::size_t n = rep_->size;
      for (std::size_t off = 0; off < n; off += 64) __builtin_prefetch(tags + off);
      if (n != 0) __builtin_prefetch(tags + n - 1);
    }
    std::size_t candidate(std::uint64_t hash) const noexcept {
      const auto any = [](std::size_t) { return true; };
      return has_slots() ? first_slot_match(hash, any) : first_tag_match(hash, any);
    }
    void prefetch_entry(std::size_t pos) const noexcept {
      const char* at = reinterpret_cast<const char*>(entries_data() + pos);
      __builtin_prefetch(at);
      __builtin_prefetch(at + sizeof(Entry) - 1);
    }
    const V* get_at(std::size_t pos, std::uint64_t hash, const K& key) const noexcept {
      return get_at_if(pos, hash, [&](const K& held) { return held == key; });
    }
    template <class Is>
    const V* get_at_if(std::size_t pos, std::uint64_t hash, Is&& is) const noexcept {
      if (pos == npos) return nullptr;
      const Entry* es = entries_data();
      if (is(es[pos].key)) return &es[pos].value;
      const auto accept = [&](std::size_t at) { return is(es[at].key); };
      pos = has_slots() ? first_slot_match(hash, accept) : first_tag_match(hash, accept);
      return pos == npos ? nullptr : &es[pos].value;
    }

    // Adds an entry whose key the table does not hold; returns its position.
    // The entries grow by a quarter at a time: a leaf copied for a write is
    // copied with room for one more, and doubling from there would leave
    // most copied leaves half empty.
    std::size_t insert_new(std::uint64_t hash, K key, V value) {
      if (size() == capacity()) reallocate(size() + size() / 4 + 4);
      const std::size_t at = rep_->size;
      ::new (static_cast<void*>(entries_data() + at)) Entry{std::move(key), std::move(value)};
      tags()[at] = tag_of(hash);
      const std::size_t n = ++rep_->size;
      // A slot array, once made, is kept current (also when the table has
      // shrunk back under kScanMax since).
      if (n > kScanMax || has_slots()) {
        if (slot_capacity_for(n) > slot_count()) {
          rehash(slot_capacity_for(std::max<std::size_t>(n, 2 * n)));
        } else {
          place(hash, n - 1);
        }
      }
      return n - 1;
    }

    // Removes the key when present and returns its value.
    std::optional<V> remove(std::uint64_t hash, const K& key) {
      std::size_t pos = find(hash, key);
      if (pos == npos) return std::nullopt;
      Entry* es = entries_data();
      V out = std::move(es[pos].value);
      std::size_t last = rep_->size - 1;
      if (has_slots()) {
        erase_slot(slot_of(hash, pos));
        if (pos != last) {
          const std::uint64_t last_hash = map_hash(es[last].key);
          slots()[slot_of(last_hash, last)] = slot_word(last_hash, pos);
        }
      }
      if (pos != last) {
        es[pos] = std::move(es[last]);
        tags()[pos] = tags()[last];
      }
      es[last].~Entry();
      --rep_->size;
      return out;
    }

    // Moves every entry out, leaving the table empty.
    std::vector<Entry> take_entries() {
      std::vector<Entry> out;
      if (rep_ == nullptr) return out;
      out.reserve(rep_->size);
      Entry* es = entries_data();
      for (std::size_t i = 0; i < rep_->size; ++i) out.push_back(std::move(es[i]));
      clear();
      return out;
    }

   private:
    friend class Node;

    // The block's header; the tags follow it, then the entries.
    struct Rep : RcHeader {
      std::uint32_t size = 0;
      std::uint32_t capacity = 0;
      std::vector<std::uint32_t>* slots = nullptr;  // past kScanMax entries, else null
    };
    static_assert(std::is_nothrow_move_constructible_v<Entry> && std::is_nothrow_move_assignable_v<Entry>);
    static constexpr std::size_t kTagsAt = sizeof(Rep);
    static constexpr std::size_t kBlockAlign = std::max(alignof(Rep), alignof(Entry));
    static constexpr std::size_t entries_at(std::size_t capacity) noexcept {
      return (kTagsAt + capacity + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    }

    static Rep* make_rep(std::size_t capacity) {
      check_invariant(capacity <= std::numeric_limits<std::uint32_t>::max(), "a leaf table of 2^32 entries");
      void* at = leaf_memory::allocate(block_bytes(capacity), kBlockAlign);
      Rep* rep = ::new (at) Rep();
      rep->capacity = static_cast<std::uint32_t>(capacity);
      return rep;
    }
    static Entry* entries_of(Rep* rep) noexcept {
      return reinterpret_cast<Entry*>(reinterpret_cast<char*>(rep) + entries_at(rep->capacity));
    }
    static void destroy(Rep* rep) noexcept {
      if (rep == nullptr) return;
      Entry* es = entries_of(rep);
      for (std::size_t i = 0; i < rep->size; ++i) es[i].~Entry();
      delete rep->slots;
      const std::size_t bytes = block_bytes(rep->capacity);
      rep->~Rep();
      leaf_memory::deallocate(rep, bytes, kBlockAlign);
    }
    // Moves the entries into a block of `capacity` (at least the length).
    void reallocate(std::size_t capacity) {
      Rep* fresh = make_rep(capacity);
      if (rep_ != nullptr) {
        const std::size_t n = rep_->size;
        Entry* from = entries_data();
        Entry* to = entries_of(fresh);
        for (std::size_t i = 0; i < n; ++i) {
          ::new (static_cast<void*>(to + i)) Entry(std::move(from[i]));
          from[i].~Entry();
        }
        if (n != 0) std::memcpy(reinterpret_cast<std::uint8_t*>(fresh) + kTagsAt, tags(), n);
        fresh->size = static_cast<std::uint32_t>(n);
        fresh->slots = std::exchange(rep_->slots, nullptr);
        rep_->size = 0;
        destroy(rep_);
      }
      rep_ = fresh;
    }
    // Drops every entry and the slot array; the block stays.
    void clear() noexcept {
      Entry* es = entries_data();
      for (std::size_t i = 0; i < rep_->size; ++i) es[i].~Entry();
      rep_->size = 0;
      delete std::exchange(rep_->slots, nullptr);
    }

    std::uint8_t* tags() const noexcept { return reinterpret_cast<std::uint8_t*>(rep_) + kTagsAt; }
    Entry* entries_data() const noexcept { return entries_of(rep_); }
    const Entry* entries_data_or_null() const noexcept { return rep_ ? entries_of(rep_) : nullptr; }
    bool has_slots() const noexcept { return rep_ != nullptr && rep_->slots != nullptr; }
    std::size_t slot_count() const noexcept { return has_slots() ? rep_->slots->size() : 0; }
    std::uint32_t* slots() const noexcept { return rep_->slots->data(); }

    static std::uint8_t tag_of(std::uint64_t hash) noexcept { return static_cast<std::uint8_t>(hash); }

    // The slot array, kept only past kScanMax entries. Slot word, 32 bits,
    // 0 when free: the entry's position + 1 in the low position_bits() bits
    // (log2 of the slot count, plus one: the load keeps every position below
    // the slot count), and above them as many low bits of the key's hash as
    // fit. Probes compare those hash bits before they compare keys. While
    // they cover the home index (up to 2^15 slots) a slot tells its own
    // home; in larger tables a removal hashes the key again to find it.
    std::size_t probe(std::uint64_t hash, const K& key) const noexcept {
      const Entry* es = entries_data();
      return first_slot_match(hash, [&](std::size_t pos) { return es[pos].key == key; });
    }
    // The first entry position, in probe order from `hash`'s home slot,
    // whose slot's hash bits match and that `accept` takes; npos at the
    // first free slot.
    template <class Accept>
    std::size_t first_slot_match(std::uint64_t hash, Accept&& accept) const noexcept {
      const std::uint32_t* slots = this->slots();
      const std::size_t mask = slot_count() - 1;
      const unsigned bits = position_bits();
      const std::uint32_t tag = hash_tag(hash, bits);
      for (std::size_t i = static_cast<std::size_t>(hash) & mask;; i = (i + 1) & mask) {
        const std::uint32_t s = slots[i];
        if (s == 0) return npos;
        if (slot_tag(s, bits) == tag) {
          const std::size_t pos = slot_position(s, bits);
          if (accept(pos)) return pos;
        }
      }
    }
    unsigned position_bits() const noexcept {
      return static_cast<unsigned>(std::countr_zero(slot_count())) + 1;
    }
    static std::uint32_t hash_tag(std::uint64_t hash, unsigned bits) noexcept {
      return bits >= 32 ? 0 : static_cast<std::uint32_t>(hash) & ((std::uint32_t{1} << (32 - bits)) - 1);
    }
    static std::uint32_t slot_tag(std::uint32_t s, unsigned bits) noexcept { return bits >= 32 ? 0 : s >> bits; }
    static std::size_t slot_position(std::uint32_t s, unsigned bits) noexcept {
      const std::uint32_t mask = bits >= 32 ? ~std::uint32_t{0} : (std::uint32_t{1} << bits) - 1;
      return static_cast<std::size_t>(s & mask) - 1;
    }
    std::uint32_t slot_word(std::uint64_t hash, std::size_t pos) const noexcept {
      const unsigned bits = position_bits();
      const std::uint32_t position = static_cast<std::uint32_t>(pos + 1);
      return bits >= 32 ? position : (hash_tag(hash, bits) << bits) | position;
    }
    // The home index of the entry a slot word points to.
    std::size_t slot_home(std::uint32_t s) const noexcept {
      const std::size_t mask = slot_count() - 1;
      const unsigned bits = position_bits();
      const unsigned log2 = bits - 1;
      if (bits < 32 && 32 - bits >= log2) return static_cast<std::size_t>(slot_tag(s, bits)) & mask;
      return static_cast<std::size_t>(map_hash(entries_data()[slot_position(s, bits)].key)) & mask;
    }
    // Load kept at or below 3/4.
    static std::size_t slot_capacity_for(std::size_t n) noexcept {
      if (n == 0) return 0;
      return std::max<std::size_t>(8, std::bit_ceil(n + (n + 2) / 3));
    }
    void place(std::uint64_t hash, std::size_t pos) noexcept {
      std::uint32_t* slots = this->slots();
      std::size_t mask = slot_count() - 1;
      std::size_t i = static_cast<std::size_t>(hash) & mask;
      while (slots[i] != 0) i = (i + 1) & mask;
      slots[i] = slot_word(hash, pos);
    }
    std::size_t slot_of(std::uint64_t hash, std::size_t pos) const noexcept {
      const std::uint32_t* slots = this->slots();
      std::size_t mask = slot_count() - 1;
      const std::uint32_t want = slot_word(hash, pos);
      std::size_t i = static_cast<std::size_t>(hash) & mask;
      while (slots[i] != want) i = (i + 1) & mask;
      return i;
    }
    // Backward-shift deletion keeps every probe chain unbroken.
    void erase_slot(std::size_t i) noexcept {
      std::uint32_t* slots = this->slots();
      std::size_t mask = slot_count() - 1;
      std::size_t j = i;
      while (true) {
        j = (j + 1) & mask;
        const std::uint32_t s = slots[j];
        if (s == 0) break;
        const std::size_t home = slot_home(s);
        // The entry at j may move to i unless its home lies cyclically in (i, j].
        bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!stays) {
          slots[i] = s;
          i = j;
        }
      }
      slots[i] = 0;
    }
    // Needs a block (callers have one: the table holds more than kScanMax
    // entries or is about to).
    void rehash(std::size_t cap) {
      // Positions must fit the 32-bit slot word beside no hash bits at worst.
      check_invariant(cap <= (std::size_t{1} << 31), "a leaf table of more than 2^31 slots");
      if (rep_->slots == nullptr) rep_->slots = new std::vector<std::uint32_t>();
      rep_->slots->assign(cap, 0);
      const Entry* es = entries_data();
      for (std::size_t pos = 0; pos < rep_->size; ++pos) place(map_hash(es[pos].key), pos);
    }

    Rep* rep_ = nullptr;
  };

  using Entry = typename Table::Entry;
  struct Branch;

  // ---- Trie node: Empty, Leaf or Branch, one tagged word --------------
  // The word is a leaf's Table (its block pointer, even) or a Branch box's
  // pointer with the low bit set; both blocks start with their count.

  class Node {
   public:
    enum class Kind : std::uint8_t { Empty, Leaf, Branch };

    Node() noexcept = default;
    Node(const Node& other) noexcept {
      set_bits(other.bits());
      if (bits() != 0) header()->retain();
    }
    Node(Node&& other) noexcept {
      set_bits(other.bits());
      other.set_bits(0);
    }
    Node& operator=(const Node& other) noexcept {
      Node(other).swap(*this);
      return *this;
    }
    Node& operator=(Node&& other) noexcept {
      Node(std::move(other)).swap(*this);
      return *this;
    }
    ~Node() { reset(); }
    void swap(Node& other) noexcept { std::swap(t_.rep_, other.t_.rep_); }

    static Node leaf(Table table) {
      if (table.rep_ == nullptr) table.rep_ = Table::make_rep(0);
      Node n;
      n.t_.rep_ = std::exchange(table.rep_, nullptr);
      return n;
    }
    static Node branch(Branch b) {
      Node n;
      n.set_bits(reinterpret_cast<std::uintptr_t>(new RcBox<Branch>(std::move(b))) | 1);
      return n;
    }

    Kind kind() const noexcept {
      if (bits() == 0) return Kind::Empty;
      return (bits() & 1) ? Kind::Branch : Kind::Leaf;
    }
    bool is_empty() const noexcept { return bits() == 0; }
    bool is_leaf() const noexcept { return bits() != 0 && (bits() & 1) == 0; }
    bool is_branch() const noexcept { return (bits() & 1) != 0; }
    bool unique() const noexcept { return bits() != 0 && header()->unique(); }
    const void* identity() const noexcept { return reinterpret_cast<const void*>(bits() & ~std::uintptr_t{1}); }

    const Table& table() const noexcept { return t_; }
    const Branch& branch() const noexcept { return branch_box()->value; }
    std::size_t leaf_len() const noexcept { return is_leaf() ? table().size() : 0; }

    // Writable contents, cloning the node first when it is shared.
    // A clone made for an insert gets room for one more entry.
    Table& table_mut(std::size_t extra = 0) {
      if (!unique()) *this = leaf(Table(table(), extra));
      return t_;
    }
    Branch& branch_mut() {
      if (!unique()) *this = branch(this->branch());
      return branch_box()->value;
    }
    // The leaf's table: moved out when this is the only reference, else
    // copied. The node becomes Empty.
    Table take_table() {
      Table out = unique() ? std::move(t_) : Table(table());
      reset();
      return out;
    }
    Branch take_branch() {
      Branch out = unique() ? std::move(branch_box()->value) : Branch(this->branch());
      reset();
      return out;
    }

    void reset() noexcept {
      const std::uintptr_t b = bits();
      if (b == 0) return;
      if (b & 1) {
        if (branch_box()->release()) delete branch_box();
      } else if (t_.rep_->release()) {
        Table::destroy(t_.rep_);
      }
      set_bits(0);
    }

   private:
    std::uintptr_t bits() const noexcept { return reinterpret_cast<std::uintptr_t>(t_.rep_); }
    void set_bits(std::uintptr_t b) noexcept { t_.rep_ = reinterpret_cast<typename Table::Rep*>(b); }
    RcHeader* header() const noexcept {
      return is_branch() ? static_cast<RcHeader*>(branch_box()) : static_cast<RcHeader*>(t_.rep_);
    }
    RcBox<Branch>* branch_box() const noexcept {
      return reinterpret_cast<RcBox<Branch>*>(bits() & ~std::uintptr_t{1});
    }

    // A leaf's table, or a Branch box's pointer word: never destroyed as a
    // table (reset empties it first).
    Table t_;
  };

  struct Branch {
    std::array<Node, kFanout> children;
  };

  // ---- Entry: the result of entry() ----------------------------------

  class EntryRef {
   public:
    bool occupied() const noexcept { return pos_ != Table::npos; }
    // The value of an occupied entry.
    V& value() noexcept { return table_->entry_at(pos_).value; }
    // Inserts into a vacant entry: adds the key and raises the map's length.
    V& insert(V value) {
      pos_ = table_->insert_new(hash_, std::move(key_), std::move(value));
      ++*len_;
      return table_->entry_at(pos_).value;
    }
    template <class Make>
    V& or_insert_with(Make&& make) {
      return occupied() ? value() : insert(make());
    }

   private:
    friend class CowMap;
    EntryRef(Table* table, std::size_t pos, std::uint64_t hash, K key, std::uint64_t* len)
        : table_(table), pos_(pos), hash_(hash), key_(std::move(key)), len_(len) {}
    Table* table_;
    std::size_t pos_;
    std::uint64_t hash_;
    K key_;
    std::uint64_t* len_;
  };

  // ---- The map --------------------------------------------------------

  CowMap() = default;

  std::uint64_t len() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  const Node& root() const noexcept { return root_; }

  const V* lookup_routed(std::uint64_t route, const K& key) const noexcept {
    const Node* node = &root_;
    unsigned depth = 0;
    while (node->is_branch()) node = &node->branch().children[digit(route, depth++)];
    if (!node->is_leaf()) return nullptr;
    const Table& table = node->table();
    if (depth >= kNearFromDepth) table.prefetch_near();
    return table.get(hash_of_route(route), key);
  }
  const V* lookup(const K& key) const noexcept { return lookup_routed(key_route(key), key); }
  bool contains(const K& key) const noexcept { return lookup(key) != nullptr; }

  // Finds or prepares the key's entry, making its path unique and splitting
  // full leaves on the way.
  EntryRef entry(K key) {
    std::uint64_t hash = map_hash(key);
    return entry_hashed(hash, std::move(key));
  }
  // `coming` (a sizing hint, 0 or 1: none) tells that this key and the
  // next coming - 1 keys entered, all distinct, share this key's leaf (their
  // routes share the top digits): a leaf that has to grow or be copied for
  // a new key then gets room for all of them at once.
  EntryRef entry_routed(std::uint64_t route, K key, std::size_t coming = 0) {
    return entry_below(&root_, 0, hash_of_route(route), std::move(key), &len_, 0, coming);
  }

  // ---- Filling one map from several threads ------------------------------
  // A map whose root is a Branch is 32 subtrees, and a write below one
  // child of the root touches nothing of the others. A Part is one such
  // child: entries found or added through it change that subtree alone, so
  // the parts of one map can be written at once, each by one thread, while
  // nothing else touches the map. The keys a part adds count towards the
  // map's length once the part is handed back with add_part.
  class Part {
   public:
    EntryRef entry_routed(std::uint64_t route, K key, std::size_t coming = 0) {
      return entry_below(node_, 1, hash_of_route(route), std::move(key), &added_, expect_, coming);
    }
    // Tells the part that about `incoming` keys, most of them new, are to
    // be added to its `held` keys. A shared leaf copied for its first new
    // key then gets room for the keys it can expect of them (as many per
    // key it holds as the part gets per key it holds, and a margin), so it
    // is copied once instead of copied and then moved again as it grows.
    // Only the room changes, never the entries or their order.
    void expect(std::uint64_t incoming, std::uint64_t held) noexcept {
      expect_ = held == 0 ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(incoming * 1024 / held, kLeafMax * 1024));
    }
    // Gives the part, which must be empty, the shape with_shape gives the
    // same child for these ascending, distinct routes (all of its digit).
    void shape(std::span<const std::uint64_t> routes) {
      check_invariant(node_->is_empty(), "an empty part is shaped");
      *node_ = CowMap::shape(routes, 1);
    }

   private:
    friend class CowMap;
    explicit Part(Node* node) noexcept : node_(node) {}
    Node* node_;
    std::uint64_t added_ = 0;
    std::uint32_t expect_ = 0;  // keys expected per key held, in 1/1024ths
  };
  // True when the root is a Branch, which is made this map's own here (call
  // it before handing out parts); false when the map does not split.
  bool split_into_parts() {
    if (!root_.is_branch()) return false;
    root_.branch_mut();
    return true;
  }
  // An empty map made a root Branch of empty parts, each to be shaped: with
  // every part shaped, the map is what with_shape makes for the routes of
  // all parts together when they are more than kLeafMax distinct ones.
  void shape_into_parts() {
    check_invariant(root_.is_empty() && len_ == 0, "only an empty map is shaped into parts");
    root_ = Node::branch(Branch{});
  }
  // The part of a digit of the root (after split_into_parts or
  // shape_into_parts).
  Part part(unsigned digit) { return Part(&root_.branch_mut().children[digit]); }
  void add_part(const Part& part) noexcept { len_ += part.added_; }

  // Inserts or replaces; true when the key is new.
  bool insert(K key, V value) {
    EntryRef e = entry(std::move(key));
    if (e.occupied()) {
      e.value() = std::move(value);
      return false;
    }
    e.insert(std::move(value));
    return true;
  }

  // The value for writing, or null (and nothing copied) when absent.
  V* get_mut(const K& key) {
    std::uint64_t route = key_route(key);
    if (!lookup_routed(route, key)) return nullptr;
    Node* node = &root_;
    unsigned depth = 0;
    while (node->is_branch()) node = &node->branch_mut().children[digit(route, depth++)];
    Table& t = node->table_mut();
    std::size_t pos = t.find(hash_of_route(route), key);
    check_invariant(pos != Table::npos, "present");
    return &t.entry_at(pos).value;
  }

  std::optional<V> remove(const K& key) {
    std::uint64_t hash = map_hash(key);
    std::uint64_t route = route_of_hash(hash);
    if (!lookup_routed(route, key)) return std::nullopt;
    if (len_-- == 1) {
      Table all;
      drain_into(std::move(root_), all);
      root_ = Node();
      return expect_present(all.remove(hash, key));
    }
    Node* node = &root_;
    if (node->is_leaf()) return expect_present(node->table_mut().remove(hash, key));
    unsigned depth = 0;
    while (true) {
      check_invariant(node->is_branch(), "matched a leaf");
      Branch& b = node->branch_mut();
      Node& child = b.children[digit(route, depth)];
      if (child.is_branch()) {
        node = &child;
        ++depth;
        continue;
      }
      check_invariant(child.is_leaf(), "matched a leaf");
      Table& t = child.table_mut();
      std::optional<V> out = expect_present(t.remove(hash, key));
      if (t.empty()) child = Node();
      else if (t.size() >= kCollapseBelow) return out;
      try_collapse(*node);
      return out;
    }
  }

  // A new empty map whose trie is built for the given routes, each leaf's
  // table sized for the routes it will receive; inserting the keys of those
  // routes afterwards fills the prepared leaves in place.
  static CowMap with_shape(std::vector<std::uint64_t> routes) {
    if (routes.size() <= 20) {
      for (std::size_t i = 1; i < routes.size(); ++i) {
        std::uint64_t r = routes[i];
        std::size_t j = i;
        for (; j > 0 && routes[j - 1] > r; --j) routes[j] = routes[j - 1];
        routes[j] = r;
      }
    } else {
      std::sort(routes.begin(), routes.end());
    }
    routes.erase(std::unique(routes.begin(), routes.end()), routes.end());
    CowMap map;
    map.root_ = shape(routes, 0);
    return map;
  }

  // The node for sorted, distinct routes at a depth.
  static Node shape(std::span<const std::uint64_t> routes, unsigned depth) {
    if (routes.empty()) return Node();
    if (depth > kMaxBranchDepth || routes.size() <= kLeafMax) return Node::leaf(Table(routes.size()));
    Branch b;
    std::size_t start = 0;
    for (unsigned i = 0; i < kFanout; ++i) {
      auto first = routes.begin() + static_cast<std::ptrdiff_t>(start);
      auto last = std::partition_point(first, routes.end(), [&](std::uint64_t r) { return digit(r, depth) <= i; });
      std::size_t end = static_cast<std::size_t>(last - routes.begin());
      b.children[i] = shape(routes.subspan(start, end - start), depth + 1);
      start = end;
    }
    return Node::branch(std::move(b));
  }

  // Adds every entry of a node into a table (whose keys must not clash with
  // the node's): moved when the node is not shared, cloned otherwise.
  static void drain_into(Node node, Table& table) {
    switch (node.kind()) {
      case Node::Kind::Empty:
        return;
      case Node::Kind::Leaf: {
        Table t = node.take_table();
        for (Entry& e : t.take_entries()) {
          const std::uint64_t hash = map_hash(e.key);  // before the key moves into the call
          table.insert_new(hash, std::move(e.key), std::move(e.value));
        }
        return;
      }
      case Node::Kind::Branch: {
        Branch b = node.take_branch();
        for (Node& child : b.children) drain_into(std::move(child), table);
        return;
      }
    }
  }

  // Calls f(key, value) for every entry, in trie order.
  template <class F>
  void for_each(F&& f) const {
    for_each_in(root_, f);
  }

  // Forward iteration over the entries (Entry: key, value), in trie
  // order. The map must outlive the iterator and stay unchanged meanwhile.
  class Iter {
   public:
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;

    Iter() = default;
    const Entry& operator*() const noexcept { return *cur_; }
    const Entry* operator->() const noexcept { return cur_; }
    Iter& operator++() noexcept {
      if (++cur_ == end_) descend_next();
      return *this;
    }
    void operator++(int) noexcept { ++*this; }
    bool operator==(std::default_sentinel_t) const noexcept { return cur_ == nullptr; }

   private:
    friend class CowMap;
    explicit Iter(const Node& root) noexcept {
      if (enter(root)) return;
      descend_next();
    }
    // Starts on a node: true when it is a non-empty leaf now being walked.
    bool enter(const Node& node) noexcept {
      if (node.is_leaf() && !node.table().empty()) {
        std::span<const Entry> es = node.table().entries();
        cur_ = es.data();
        end_ = es.data() + es.size();
        return true;
      }
      if (node.is_branch()) stack_[depth_++] = Frame{&node.branch(), 0};
      return false;
    }
    void descend_next() noexcept {
      while (depth_ > 0) {
        Frame& f = stack_[depth_ - 1];
        if (f.next == kFanout) {
          --depth_;
          continue;
        }
        if (enter(f.branch->children[f.next++])) return;
      }
      cur_ = end_ = nullptr;
    }
    struct Frame {
      const Branch* branch;
      unsigned next;
    };
    std::array<Frame, kMaxBranchDepth + 1> stack_{};
    unsigned depth_ = 0;
    const Entry* cur_ = nullptr;
    const Entry* end_ = nullptr;
  };

  Iter begin() const noexcept { return Iter(root_); }
  std::default_sentinel_t end() const noexcept { return {}; }

  // What this map holds that `other` (typically the version it was copied
  // from) does not share with it: nodes are compared by identity, so a
  // leaf counts when a write copied or made it. For tests and
  // measurements of what a write copies.
  struct Unshared {
    std::size_t leaves = 0;
    std::size_t branches = 0;
    std::size_t entries = 0;  // held by the unshared leaves
  };
  Unshared unshared_with(const CowMap& other) const {
    Unshared out;
    count_unshared(root_, &other.root_, out);
    return out;
  }

 private:
  EntryRef entry_hashed(std::uint64_t hash, K key) { return entry_below(&root_, 0, hash, std::move(key), &len_); }

  // entry_hashed from a node at a depth on the key's path, counting an added
  // key in *len.
  // `expect` (keys expected per key held, in 1/1024ths; 0: none said)
  // sizes the copy of a shared leaf made for a new key; `coming` (see
  // entry_routed) sizes it, or the leaf's own block when it is full, for
  // the keys about to follow into it.
  static EntryRef entry_below(Node* node, unsigned depth, std::uint64_t hash, K key, std::uint64_t* len,
                              std::uint32_t expect = 0, std::size_t coming = 0) {
    std::uint64_t route = route_of_hash(hash);
    while (true) {
      if (node->is_empty()) *node = Node::leaf(Table());
      if (node->is_leaf()) {
        const Table& t = node->table();
        if (depth > kMaxBranchDepth || t.size() < kLeafMax || t.find(hash, key) != Table::npos) break;
        split(*node, depth);
      }
      node = &node->branch_mut().children[digit(route, depth)];
      ++depth;
    }
    std::size_t pos = node->table().find(hash, key);
    if (pos != Table::npos) return EntryRef(&node->table_mut(0), pos, hash, std::move(key), len);
    const std::size_t held = node->table().size();
    // Room for the coming keys as far as the leaf takes them before it splits.
    if (depth <= kMaxBranchDepth) coming = std::min(coming, held < kLeafMax ? kLeafMax - held : 1);
    Table& t = node->table_mut(std::max(room_for_new(held, expect), coming));
    if (coming > 1 && held + coming > t.capacity()) t.reserve(held + coming);
    return EntryRef(&t, pos, hash, std::move(key), len);
  }

  // The room a leaf of `held` keys is copied with for a new key: one more,
  // or the keys expected into it (see Part::expect) and a quarter more
  // (their count spreads about its mean), up to kLeafMax in all.
  static std::size_t room_for_new(std::size_t held, std::uint32_t expect) noexcept {
    if (expect == 0 || held >= kLeafMax) return 1;
    const std::size_t expected = (held * expect + 1023) / 1024;
    return std::clamp<std::size_t>(expected + expected / 4 + 1, 1, kLeafMax - held);
  }

  // Turns a leaf into a Branch of 32 children by the entries' digits at this
  // depth (non-empty tables become leaves, empty ones Empty).
  static void split(Node& node, unsigned depth) {
    check_invariant(node.is_leaf(), "matched a leaf");
    std::vector<Entry> entries = node.take_table().take_entries();
    std::vector<std::uint64_t> hashes;
    hashes.reserve(entries.size());
    std::array<std::size_t, kFanout> counts{};
    for (const Entry& e : entries) {
      hashes.push_back(map_hash(e.key));
      ++counts[digit(route_of_hash(hashes.back()), depth)];
    }
    std::array<Table, kFanout> tables;
    for (unsigned i = 0; i < kFanout; ++i) tables[i].reserve(counts[i]);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      Entry& e = entries[i];
      tables[digit(route_of_hash(hashes[i]), depth)].insert_new(hashes[i], std::move(e.key), std::move(e.value));
    }
    Branch b;
    for (unsigned i = 0; i < kFanout; ++i) {
      if (!tables[i].empty()) b.children[i] = Node::leaf(std::move(tables[i]));
    }
    node = Node::branch(std::move(b));
  }

  // The Branch at `node` (already unique) becomes one Leaf, or Empty, when
  // none of its children is a Branch and they hold at most kCollapseMax keys.
  static void try_collapse(Node& node) {
    const Branch& b = node.branch();
    std::size_t sum = 0;
    for (const Node& c : b.children) {
      if (c.is_branch()) return;
      sum += c.leaf_len();
    }
    if (sum > kCollapseMax) return;
    if (sum == 0) {
      node = Node();
      return;
    }
    Table merged(sum);
    Branch& mb = node.branch_mut();
    for (Node& c : mb.children) drain_into(std::move(c), merged);
    node = Node::leaf(std::move(merged));
  }

  static std::optional<V> expect_present(std::optional<V> v) {
    check_invariant(v.has_value(), "present");
    return v;
  }

  // `other` is the node at the same place of the other map, or null.
  static void count_unshared(const Node& node, const Node* other, Unshared& out) {
    if (node.is_empty()) return;
    if (other != nullptr && other->identity() == node.identity()) return;
    if (node.is_leaf()) {
      ++out.leaves;
      out.entries += node.table().size();
      return;
    }
    ++out.branches;
    const bool other_branch = other != nullptr && other->is_branch();
    for (unsigned i = 0; i < kFanout; ++i) {
      count_unshared(node.branch().children[i], other_branch ? &other->branch().children[i] : nullptr, out);
    }
  }

  template <class F>
  static void for_each_in(const Node& node, F& f) {
    if (node.is_leaf()) {
      for (const Entry& e : node.table().entries()) f(e.key, e.value);
    } else if (node.is_branch()) {
      for (const Node& c : node.branch().children) for_each_in(c, f);
    }
  }

  Node root_;
  std::uint64_t len_ = 0;
};

}  // namespace zelk::store
