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
// Leaf tables are open-addressed on the high half of that hash (linear
// probing, a byte of the hash beside each slot); within a leaf, iteration
// follows the slots.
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

  static constexpr unsigned digit(std::uint64_t route, unsigned depth) noexcept {
    return static_cast<unsigned>(route >> (59 - 5 * depth)) & (kFanout - 1);
  }

  // ---- Leaf table ------------------------------------------------------

  class Node;

  class Table {
   public:
    // The key's hash is not kept beside it (the equality index holds one
    // entry per distinct value, so every word counts). A table is an
    // open-addressed array of slots: a key lives at its home slot, the
    // hash's high half scaled to the slot count, or at the first free slot
    // after it (linear probing, wrapping around). Beside each slot sits one
    // byte (its tag): 0 when the slot is free, else a byte of the key's
    // hash (never 0). A lookup reads tags from the home slot on and compares
    // the keys whose tag matches, up to the first free slot.
    //
    // A table is one block (Rep): the reference count a trie node keeps on
    // it and the length, then the tags, then the entries, side by side. The
    // slot count is one of a few sizes (slot classes), and the class is
    // kept in the top bits of the table's block pointer: the address of the
    // home slot's tag and of its entry follow from the pointer and the hash
    // alone, so a lookup asks for both lines at once (prefetch_home) instead
    // of waiting for the block's header, then its tags, then the entry.
    struct Entry {
      K key;
      V value;
    };
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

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
      destroy(untag(old));
      return *this;
    }
    ~Table() { destroy(rep()); }
    // A copy with room for `extra` more entries: the same slots, each entry
    // where it was, when they have that room; else a larger block the
    // entries are placed into again.
    Table(const Table& other, std::size_t extra) {
      const std::size_t n = other.size();
      if (n + extra == 0) return;
      Table out;
      if (n + extra <= other.capacity()) {
        const unsigned cls = other.slot_class();
        out.rep_ = tag(make_rep(cls), cls);
        const std::size_t slots = out.slot_count();
        const std::uint8_t* from_tags = other.tags();
        const Entry* from = other.entries_data();
        std::uint8_t* to_tags = out.tags();
        Entry* to = out.entries_data();
        for (std::size_t i = 0; i < slots; ++i) {
          if (from_tags[i] == 0) continue;
          ::new (static_cast<void*>(to + i)) Entry(from[i]);
          to_tags[i] = from_tags[i];
          ++out.rep()->size;
        }
      } else {
        out.reserve(n + extra);
        other.for_each_slot([&](std::size_t, const Entry& e) {
          const std::uint64_t hash = map_hash(e.key);
          const std::size_t at = out.free_slot_for(hash);
          ::new (static_cast<void*>(out.entries_data() + at)) Entry(e);
          out.tags()[at] = tag_of(hash);
          ++out.rep()->size;
        });
      }
      rep_ = std::exchange(out.rep_, nullptr);
    }

    std::size_t size() const noexcept { return rep_ ? rep()->size : 0; }
    bool empty() const noexcept { return size() == 0; }
    // Entries the block has room for before it grows.
    std::size_t capacity() const noexcept { return capacity_of(slot_count()); }
    // The block's slots (0 when it has none).
    std::size_t slot_count() const noexcept { return slots_of_class(slot_class()); }
    // Whether the slot at `pos` (below slot_count()) holds an entry.
    bool occupied(std::size_t pos) const noexcept { return tags()[pos] != 0; }
    Entry& entry_at(std::size_t pos) noexcept { return entries_data()[pos]; }
    const Entry& entry_at(std::size_t pos) const noexcept { return entries_data()[pos]; }
    // Calls f(position, entry) for every entry, in slot order.
    template <class F>
    void for_each_slot(F&& f) const {
      const std::size_t slots = slot_count();
      if (slots == 0) return;
      const std::uint8_t* tags = this->tags();
      const Entry* es = entries_data();
      for (std::size_t i = 0; i < slots; ++i) {
        if (tags[i] != 0) f(i, es[i]);
      }
    }
    // The first occupied slot at or after `pos`; slot_count() when none.
    std::size_t next_occupied(std::size_t pos) const noexcept {
      const std::size_t slots = slot_count();
      const std::uint8_t* tags = this->tags();
      while (pos < slots && tags[pos] == 0) ++pos;
      return pos;
    }
    // The table's block, for tests and measurements (null when it has none).
    const void* block() const noexcept { return rep(); }
    // The bytes of a block of `slots` slots.
    static constexpr std::size_t block_bytes(std::size_t slots) noexcept {
      return entries_at(slots) + slots * sizeof(Entry);
    }
    // The entries a block of `slots` slots takes before it grows: every
    // slot of a block of up to 4, else about 13 in 16 (a lookup of a
    // present key then reads its home slot and seldom more than two after).
    static constexpr std::size_t capacity_of(std::size_t slots) noexcept {
      return slots <= 4 ? slots : slots - (slots * 3 + 15) / 16;
    }

    void reserve(std::size_t n) {
      if (n > capacity()) regrow(n);
    }

    // The first position, in probe order from `hash`'s home slot, whose tag
    // matches `hash`'s and that `accept` takes; npos at the first free slot.
    template <class Accept>
    std::size_t first_tag_match(std::uint64_t hash, Accept&& accept) const noexcept {
      const std::size_t slots = slot_count();
      if (slots == 0) return npos;
      const std::uint8_t want = tag_of(hash);
      const std::uint8_t* tags = this->tags();
      std::size_t i = home_of(hash, slots);
      for (std::size_t left = slots; left != 0; --left) {
        const std::uint8_t t = tags[i];
        if (t == 0) return npos;
        if (t == want && accept(i)) return i;
        if (++i == slots) i = 0;
      }
      return npos;
    }

    std::size_t find(std::uint64_t hash, const K& key) const noexcept {
      if (rep_ == nullptr) return npos;
      const Entry* es = entries_data();
      return first_tag_match(hash, [&](std::size_t pos) { return es[pos].key == key; });
    }
    // A find that also tells, when the key is absent, the slot an insert of
    // it would take: the free slot that ended the probe (npos when the
    // block has no free slot), which stays its slot until the table changes.
    struct Probe {
      std::size_t found;
      std::size_t free;
    };
    Probe find_or_free(std::uint64_t hash, const K& key) const noexcept {
      const std::size_t slots = slot_count();
      if (slots == 0) return {npos, npos};
      const std::uint8_t want = tag_of(hash);
      const std::uint8_t* tags = this->tags();
      const Entry* es = entries_data();
      std::size_t i = home_of(hash, slots);
      for (std::size_t left = slots; left != 0; --left) {
        const std::uint8_t t = tags[i];
        if (t == 0) return {npos, i};
        if (t == want && es[i].key == key) return {i, npos};
        if (++i == slots) i = 0;
      }
      return {npos, npos};
    }
    const V* get(std::uint64_t hash, const K& key) const noexcept {
      std::size_t pos = find(hash, key);
      return pos == npos ? nullptr : &entries_data()[pos].value;
    }

    // Asks for the lines a lookup of `hash` reads first: its home slot's
    // tag and entry. Both addresses follow from the block pointer's slot
    // class, with nothing of the block read, so the two loads overlap.
    void prefetch_home(std::uint64_t hash) const noexcept {
      const std::size_t slots = slot_count();
      if (slots == 0) return;
      const char* base = reinterpret_cast<const char*>(rep());
      const std::size_t home = home_of(hash, slots);
      __builtin_prefetch(base + kTagsAt + home);
      const char* at = base + entries_at(slots) + home * sizeof(Entry);
      __builtin_prefetch(at);
      __builtin_prefetch(at + sizeof(Entry) - 1);
    }

    // A lookup in steps, for callers that probe many keys and start each
    // step's memory loads several keys before they need them:
    //   prefetch_block()          fetches the block's first line;
    //   prefetch_probe(hash)      fetches what a find reads first (the home
    //                             slot's tag and entry, prefetch_home);
    //   candidate(hash)           the first position a find would compare
    //                             (its tag matches), npos when none: then
    //                             the key is absent;
    //   prefetch_entry(pos)       fetches that entry;
    //   get_at(pos, hash, key)    the answer of get(hash, key), comparing the
    //                             candidate first and finding again only
    //                             when the candidate holds another key;
    //   get_at_if(pos, hash, is)  the same, the key told by a test `is(k)`
    //                             that holds for it alone (callers whose
    //                             keys are not held as K).
    void prefetch_block() const noexcept {
      if (rep_ != nullptr) __builtin_prefetch(rep());
    }
    void prefetch_probe(std::uint64_t hash) const noexcept { prefetch_home(hash); }
    std::size_t candidate(std::uint64_t hash) const noexcept {
      return first_tag_match(hash, [](std::size_t) { return true; });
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
      pos = first_tag_match(hash, [&](std::size_t at) { return is(es[at].key); });
      return pos == npos ? nullptr : &es[pos].value;
    }

    // Adds an entry whose key the table does not hold; returns its position.
    // A full block grows by a quarter and more: a leaf copied for a write
    // is copied with room for one more, and doubling from there would
    // leave most copied leaves half empty.
    std::size_t insert_new(std::uint64_t hash, K key, V value) {
      const std::size_t n = size();
      if (n >= capacity()) regrow(n + n / 4 + 4);
      return place(free_slot_for(hash), hash, std::move(key), std::move(value));
    }
    // insert_new of a key whose free slot `at` find_or_free told, when the
    // table has not changed since and has room for one more (size() below
    // capacity()).
    std::size_t insert_at(std::size_t at, std::uint64_t hash, K key, V value) {
      return place(at, hash, std::move(key), std::move(value));
    }

    // Removes the key when present and returns its value. The entries after
    // it in its probe run move back into the gap when their home allows
    // (backward-shift deletion), so every run stays unbroken without
    // markers of removed keys.
    std::optional<V> remove(std::uint64_t hash, const K& key) {
      const std::size_t pos = find(hash, key);
      if (pos == npos) return std::nullopt;
      Entry* es = entries_data();
      std::uint8_t* tags = this->tags();
      const std::size_t slots = slot_count();
      V out = std::move(es[pos].value);
      es[pos].~Entry();
      std::size_t gap = pos;
      std::size_t j = pos;
      for (std::size_t left = slots - 1; left != 0; --left) {
        if (++j == slots) j = 0;
        if (tags[j] == 0) break;
        const std::size_t home = home_of(map_hash(es[j].key), slots);
        // The entry at j stays when its home lies cyclically in (gap, j].
        const bool stays = gap <= j ? (gap < home && home <= j) : (gap < home || home <= j);
        if (stays) continue;
        ::new (static_cast<void*>(es + gap)) Entry(std::move(es[j]));
        es[j].~Entry();
        tags[gap] = tags[j];
        gap = j;
      }
      tags[gap] = 0;
      --rep()->size;
      return out;
    }

    // Moves every entry out, in slot order, leaving the table empty.
    std::vector<Entry> take_entries() {
      std::vector<Entry> out;
      if (rep_ == nullptr) return out;
      out.reserve(rep()->size);
      const std::size_t slots = slot_count();
      std::uint8_t* tags = this->tags();
      Entry* es = entries_data();
      for (std::size_t i = 0; i < slots; ++i) {
        if (tags[i] == 0) continue;
        out.push_back(std::move(es[i]));
        es[i].~Entry();
        tags[i] = 0;
      }
      rep()->size = 0;
      return out;
    }

   private:
    friend class Node;

    // The block's header; the tags follow it, then the entries.
    struct Rep : RcHeader {
      std::uint32_t size = 0;
      std::uint32_t slot_class = 0;
    };
    static_assert(std::is_nothrow_move_constructible_v<Entry> && std::is_nothrow_move_assignable_v<Entry>);
    static constexpr std::size_t kTagsAt = sizeof(Rep);
    static constexpr std::size_t kBlockAlign = std::max(alignof(Rep), alignof(Entry));
    static constexpr std::size_t entries_at(std::size_t slots) noexcept {
      return (kTagsAt + slots + alignof(Entry) - 1) / alignof(Entry) * alignof(Entry);
    }

    // Slot classes: 0 to 3 slots, then four sizes per doubling (4, 5, 6, 7,
    // 8, 10, 12, 14, 16, 20, ...), so that a grown block is about a quarter
    // larger. The class sits in the block pointer's top kClassBits bits,
    // which no user-space address uses.
    static constexpr unsigned kClassBits = 7;
    static constexpr unsigned kClassShift = 64 - kClassBits;
    static constexpr std::uintptr_t kAddressMask = (std::uintptr_t{1} << kClassShift) - 1;
    static constexpr unsigned kMaxClass = 4 * 30 + 3;  // 7 << 29 slots
    static constexpr std::size_t slots_of_class(unsigned cls) noexcept {
      return cls < 4 ? cls : (std::size_t{4} + (cls & 3)) << ((cls >> 2) - 1);
    }
    // The smallest class whose block takes `n` entries.
    static unsigned class_for(std::size_t n) {
      unsigned cls = 0;
      while (capacity_of(slots_of_class(cls)) < n) {
        check_invariant(cls < kMaxClass, "a leaf table of more than 2^31 slots");
        ++cls;
      }
      return cls;
    }
    static std::size_t home_of(std::uint64_t hash, std::size_t slots) noexcept {
      return static_cast<std::size_t>(((hash >> 32) * slots) >> 32);
    }
    static std::uint8_t tag_of(std::uint64_t hash) noexcept {
      const auto t = static_cast<std::uint8_t>(hash);
      return t != 0 ? t : std::uint8_t{1};
    }

    static Rep* untag(Rep* word) noexcept {
      return reinterpret_cast<Rep*>(reinterpret_cast<std::uintptr_t>(word) & kAddressMask);
    }
    static Rep* tag(Rep* rep, unsigned cls) noexcept {
      return reinterpret_cast<Rep*>(reinterpret_cast<std::uintptr_t>(rep) |
                                    (static_cast<std::uintptr_t>(cls) << kClassShift));
    }
    Rep* rep() const noexcept { return untag(rep_); }
    unsigned slot_class() const noexcept {
      return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(rep_) >> kClassShift);
    }

    // A block of the class's slots, every one free (untagged pointer).
    static Rep* make_rep(unsigned cls) {
      const std::size_t slots = slots_of_class(cls);
      void* at = leaf_memory::allocate(block_bytes(slots), kBlockAlign);
      check_invariant((reinterpret_cast<std::uintptr_t>(at) & ~kAddressMask) == 0,
                      "a leaf block above the addresses its pointer tag leaves");
      Rep* rep = ::new (at) Rep();
      rep->slot_class = cls;
      std::memset(reinterpret_cast<std::uint8_t*>(rep) + kTagsAt, 0, slots);
      return rep;
    }
    static std::uint8_t* tags_of(Rep* rep) noexcept { return reinterpret_cast<std::uint8_t*>(rep) + kTagsAt; }
    static Entry* entries_of(Rep* rep) noexcept {
      return reinterpret_cast<Entry*>(reinterpret_cast<char*>(rep) + entries_at(slots_of_class(rep->slot_class)));
    }
    static void destroy(Rep* rep) noexcept {
      if (rep == nullptr) return;
      const std::size_t slots = slots_of_class(rep->slot_class);
      if (rep->size != 0) {
        const std::uint8_t* tags = tags_of(rep);
        Entry* es = entries_of(rep);
        for (std::size_t i = 0; i < slots; ++i) {
          if (tags[i] != 0) es[i].~Entry();
        }
      }
      const std::size_t bytes = block_bytes(slots);
      rep->~Rep();
      leaf_memory::deallocate(rep, bytes, kBlockAlign);
    }
    // Moves the entries into a block of the class that takes `n` (at least
    // the length), each placed again from its home.
    void regrow(std::size_t n) {
      const unsigned cls = class_for(n);
      Table fresh;
      fresh.rep_ = tag(make_rep(cls), cls);
      if (rep_ != nullptr) {
        const std::size_t slots = slot_count();
        std::uint8_t* tags = this->tags();
        Entry* es = entries_data();
        for (std::size_t i = 0; i < slots; ++i) {
          if (tags[i] == 0) continue;
          const std::uint64_t hash = map_hash(es[i].key);
          const std::size_t at = fresh.free_slot_for(hash);
          ::new (static_cast<void*>(fresh.entries_data() + at)) Entry(std::move(es[i]));
          es[i].~Entry();
          tags[i] = 0;
          fresh.tags()[at] = tag_of(hash);
        }
        fresh.rep()->size = rep()->size;
        rep()->size = 0;
      }
      *this = std::move(fresh);
    }
    std::size_t place(std::size_t at, std::uint64_t hash, K&& key, V&& value) {
      ::new (static_cast<void*>(entries_data() + at)) Entry{std::move(key), std::move(value)};
      tags()[at] = tag_of(hash);
      ++rep()->size;
      return at;
    }
    // The first free slot from `hash`'s home on (the block has one).
    std::size_t free_slot_for(std::uint64_t hash) const noexcept {
      const std::size_t slots = slot_count();
      const std::uint8_t* tags = this->tags();
      std::size_t i = home_of(hash, slots);
      while (tags[i] != 0) {
        if (++i == slots) i = 0;
      }
      return i;
    }

    std::uint8_t* tags() const noexcept { return tags_of(rep()); }
    Entry* entries_data() const noexcept {
      return reinterpret_cast<Entry*>(reinterpret_cast<char*>(rep()) + entries_at(slot_count()));
    }

    // The block pointer, its slot class in the top bits.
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
      if (table.rep_ == nullptr) table.rep_ = Table::make_rep(0);  // class 0: no tag bits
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
    // The node's block (its Branch box or its leaf's table block).
    const void* identity() const noexcept {
      return is_branch() ? static_cast<const void*>(branch_box()) : static_cast<const void*>(t_.rep());
    }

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
      } else if (t_.rep()->release()) {
        Table::destroy(t_.rep());
      }
      set_bits(0);
    }

   private:
    std::uintptr_t bits() const noexcept { return reinterpret_cast<std::uintptr_t>(t_.rep_); }
    void set_bits(std::uintptr_t b) noexcept { t_.rep_ = reinterpret_cast<typename Table::Rep*>(b); }
    RcHeader* header() const noexcept {
      return is_branch() ? static_cast<RcHeader*>(branch_box()) : static_cast<RcHeader*>(t_.rep());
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
      pos_ = free_ != Table::npos ? table_->insert_at(free_, hash_, std::move(key_), std::move(value))
                                  : table_->insert_new(hash_, std::move(key_), std::move(value));
      free_ = Table::npos;
      ++*len_;
      return table_->entry_at(pos_).value;
    }
    template <class Make>
    V& or_insert_with(Make&& make) {
      return occupied() ? value() : insert(make());
    }

   private:
    friend class CowMap;
    EntryRef(Table* table, std::size_t pos, std::uint64_t hash, K key, std::uint64_t* len,
             std::size_t free = Table::npos)
        : table_(table), pos_(pos), free_(free), hash_(hash), key_(std::move(key)), len_(len) {}
    Table* table_;
    std::size_t pos_;
    // A vacant entry's slot, found by the probe that missed it, while the
    // table has room for it without growing (else npos).
    std::size_t free_;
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
    const std::uint64_t hash = hash_of_route(route);
    // The home slot's tag and entry are asked for together; the lookup
    // then waits for one miss where it would wait for two in a row.
    table.prefetch_home(hash);
    return table.get(hash, key);
  }
  const V* lookup(const K& key) const noexcept { return lookup_routed(key_route(key), key); }
  bool contains(const K& key) const noexcept { return lookup(key) != nullptr; }

  // Finds or prepares the key's entry, making its path unique and splitting
  // full leaves on the way.
  EntryRef entry(K key) {
    std::uint64_t hash = map_hash(key);
    return entry_hashed(hash, std::move(key));
  }
  // `coming` is a sizing hint for the keys about to follow this one into
  // its leaf: a leaf that has to grow or be copied for a new key then gets
  // room for all of them at once. It is either
  //   a count (0 or 1: none): this key and the next coming - 1 keys
  //   entered, all distinct, share this key's leaf (their routes share the
  //   top digits); or
  //   a function coming(depth, most), asked only when the key is new and
  //   its leaf (at that depth) has to grow or be copied for it: how many
  //   distinct keys, this one first, are entered in a row into that leaf
  //   (their routes share the top 5 * depth bits), counted up to `most`.
  // A caller that knows its keys in advance can tell a leaf all it will
  // get, so that it grows once instead of once for each group of keys.
  // Only the room changes, never the entries.
  template <class Coming = std::size_t>
  EntryRef entry_routed(std::uint64_t route, K key, Coming coming = 0) {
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
    template <class Coming = std::size_t>
    EntryRef entry_routed(std::uint64_t route, K key, Coming coming = 0) {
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
      pos_ = table_->next_occupied(pos_ + 1);
      if (pos_ == table_->slot_count()) {
        descend_next();
      } else {
        cur_ = &table_->entry_at(pos_);
      }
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
        table_ = &node.table();
        pos_ = table_->next_occupied(0);
        cur_ = &table_->entry_at(pos_);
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
      cur_ = nullptr;
      table_ = nullptr;
    }
    struct Frame {
      const Branch* branch;
      unsigned next;
    };
    std::array<Frame, kMaxBranchDepth + 1> stack_{};
    unsigned depth_ = 0;
    const Table* table_ = nullptr;  // the leaf being walked
    std::size_t pos_ = 0;            // cur_'s slot in it
    const Entry* cur_ = nullptr;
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
  EntryRef entry_hashed(std::uint64_t hash, K key) {
    return entry_below(&root_, 0, hash, std::move(key), &len_, 0, std::size_t{0});
  }

  // entry_hashed from a node at a depth on the key's path, counting an added
  // key in *len.
  // `expect` (keys expected per key held, in 1/1024ths; 0: none said)
  // sizes the copy of a shared leaf made for a new key; `coming_hint` (the
  // `coming` of entry_routed) sizes it, or the leaf's own block when it is
  // full, for the keys about to follow into it.
  template <class Coming>
  static EntryRef entry_below(Node* node, unsigned depth, std::uint64_t hash, K key, std::uint64_t* len,
                              std::uint32_t expect, Coming coming_hint) {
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
    const typename Table::Probe probe = node->table().find_or_free(hash, key);
    if (probe.found != Table::npos) return EntryRef(&node->table_mut(0), probe.found, hash, std::move(key), len);
    const void* probed = node->table().block();
    const std::size_t held = node->table().size();
    // Room for the coming keys as far as the leaf takes them before it splits.
    const std::size_t most = depth > kMaxBranchDepth ? std::numeric_limits<std::size_t>::max()
                             : held < kLeafMax    ? kLeafMax - held
                                                  : 1;
    std::size_t coming = 0;
    if constexpr (std::is_invocable_r_v<std::size_t, Coming&, unsigned, std::size_t>) {
      if (!node->unique() || held >= node->table().capacity()) coming = std::min(coming_hint(depth, most), most);
    } else {
      coming = std::min(static_cast<std::size_t>(coming_hint), most);
    }
    Table& t = node->table_mut(std::max(room_for_new(held, expect), coming));
    if (coming > 1 && held + coming > t.capacity()) t.reserve(held + coming);
    // The probe's free slot holds while the block is the one probed and
    // need not grow for the key.
    const bool same = t.block() == probed && held < t.capacity();
    return EntryRef(&t, Table::npos, hash, std::move(key), len, same ? probe.free : Table::npos);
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
      node.table().for_each_slot([&](std::size_t, const Entry& e) { f(e.key, e.value); });
    } else if (node.is_branch()) {
      for (const Node& c : node.branch().children) for_each_in(c, f);
    }
  }

  Node root_;
  std::uint64_t len_ = 0;
};

}  // namespace zelk::store
