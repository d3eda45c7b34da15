// IdSet: an ordered, never-empty set of 64-bit entity ids, the value under
// one key of the equality and range indexes.
//
// Forms: One, a single id; Small, an exclusively owned sorted vector of 2 to
// 64 ids (a copy copies it); Large, a shared root of shared groups of shared
// chunks (sorted vectors of at most 1024 ids; at most 128 chunks a group) and
// a 32-bit count. The 65th id turns Small into Large, which never turns back;
// removals take Small back to One. The owner drops the set when remove()
// answers true; a Large set is limited to 2^32 - 1 ids.
//
// A set is one word: a One id below 2^63 as itself, else a pointer to the
// Small or Large rep with the top bit set (user-space heap pointers never
// have it) and bit 0 telling which. A One id
// of 2^63 or more lives in a Small rep of one id, which still counts as
// One. The equality index holds one set per distinct value, most of them
// One, so the word matters.
//
// Appends (ids above every id, the common case) fill chunks to 512 ids and
// groups to 64 chunks; other inserts split a chunk at 1025 ids into 512 and
// 513 and a group at 129 chunks into 64 and 65. Removal merges a chunk left
// below 64 ids with a neighbour when the two hold at most 512 (right first),
// and a group left below 16 chunks when the two hold at most 64.
//
// A write to a Large set copies at most the root, one group and one chunk
// (plus a neighbour it merges with); inserting a present id or removing an
// absent one copies nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "store/cow/cow_ptr.hpp"

namespace zelk::store {

class IdSetIter;

class IdSet {
 public:
  static constexpr std::size_t kSmallMax = 64;
  static constexpr std::size_t kChunkMax = 1024;
  static constexpr std::size_t kAppendChunk = 512;
  static constexpr std::size_t kGroupMax = 128;
  static constexpr std::size_t kAppendGroupChunks = 64;
  static constexpr std::size_t kChunkMergeBelow = 64;
  static constexpr std::size_t kChunkMergeMax = 512;
  static constexpr std::size_t kGroupMergeBelow = 16;
  static constexpr std::size_t kGroupMergeMax = 64;

  using Chunk = std::vector<std::uint64_t>;
  using Group = std::vector<CowPtr<Chunk>>;
  using Root = std::vector<CowPtr<Group>>;
  enum class Form : std::uint8_t { One, Small, Large };

  explicit IdSet(std::uint64_t id) { set_one(id); }
  // A One set is its word alone: copying and dropping it call nothing out
  // of line (most sets of an equality index are One, and a copied leaf
  // copies, and its old version later drops, every set it holds).
  IdSet(const IdSet& other) : word_(other.word_) {
    if (!is_one()) deep_copy();
  }
  IdSet(IdSet&& other) noexcept : word_(std::exchange(other.word_, 0)) {}
  IdSet& operator=(const IdSet& other) {
    if (this != &other) {
      IdSet copy(other);
      std::swap(word_, copy.word_);
    }
    return *this;
  }
  IdSet& operator=(IdSet&& other) noexcept {
    if (this != &other) {
      release();
      word_ = std::exchange(other.word_, 0);
    }
    return *this;
  }
  ~IdSet() {
    if (!is_one()) release();
  }

  // Adds id; false when it was already there (nothing copied).
  bool insert(std::uint64_t id);
  // Removes id; answers whether the set has become empty, which the owner
  // answers by dropping it. A One set is left as it is.
  bool remove(std::uint64_t id);

  bool contains(std::uint64_t id) const noexcept;
  std::uint64_t len() const noexcept;
  Form form() const noexcept {
    if (is_one()) return Form::One;
    if (const Chunk* small = small_rep()) return small->size() == 1 ? Form::One : Form::Small;
    return Form::Large;
  }
  std::vector<std::uint64_t> to_vec() const;

  // Walks, with an exact size hint. The set must outlive them and stay
  // unchanged meanwhile.
  IdSetIter iter() const noexcept;
  IdSetIter iter_desc() const noexcept;
  IdSetIter iter_after(std::uint64_t id) const;   // ids > id, ascending
  IdSetIter iter_before(std::uint64_t id) const;  // ids < id, descending
  IdSetIter begin() const noexcept;
  std::default_sentinel_t end() const noexcept { return {}; }

  // Calls f(span) for every run of ids, ascending.
  template <class F>
  void for_each_chunk(F&& f) const {
    if (is_one()) {
      f(std::span<const std::uint64_t>(&word_, 1));
    } else if (const Chunk* small = small_rep()) {
      f(std::span<const std::uint64_t>(*small));
    } else {
      for (const CowPtr<Group>& g : *large_rep()->root) {
        for (const CowPtr<Chunk>& c : *g) f(std::span<const std::uint64_t>(*c));
      }
    }
  }

  // The directory of a Large set (null otherwise), for inspection.
  const Root* root() const noexcept {
    const Large* l = large_rep();
    return l ? l->root.get() : nullptr;
  }

 private:
  friend class IdSetIter;
  struct Large {
    CowPtr<Root> root;
    std::uint32_t count;
  };
  static constexpr std::uint64_t kRepBit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t kLargeBit = 1;

  bool is_one() const noexcept { return (word_ & kRepBit) == 0; }
  // The id of a One set held as a Small rep of one id (ids of 2^63 and up).
  const std::uint64_t* one_in_small() const noexcept {
    const Chunk* small = small_rep();
    return small != nullptr && small->size() == 1 ? small->data() : nullptr;
  }
  // The id of a One set in either form, or null.
  const std::uint64_t* one_id() const noexcept { return is_one() ? &word_ : one_in_small(); }
  const Chunk* small_rep() const noexcept {
    return !is_one() && (word_ & kLargeBit) == 0 ? reinterpret_cast<const Chunk*>(word_ & ~kRepBit) : nullptr;
  }
  Chunk* small_rep() noexcept {
    return !is_one() && (word_ & kLargeBit) == 0 ? reinterpret_cast<Chunk*>(word_ & ~kRepBit) : nullptr;
  }
  const Large* large_rep() const noexcept {
    return !is_one() && (word_ & kLargeBit) != 0
               ? reinterpret_cast<const Large*>(word_ & ~(kRepBit | kLargeBit))
               : nullptr;
  }
  Large* large_rep() noexcept {
    return !is_one() && (word_ & kLargeBit) != 0 ? reinterpret_cast<Large*>(word_ & ~(kRepBit | kLargeBit))
                                                 : nullptr;
  }
  // Replace the rep (the old one is released first).
  void set_one(std::uint64_t id);
  void set_small(Chunk ids);
  void set_large(Large large);
  // Gives this set its own copy of the rep it shares with a copied-from set.
  void deep_copy();
  void release() noexcept;

  // (group, chunk) whose range holds id: the first whose last id is >= id,
  // clamped to the last.
  static std::pair<std::size_t, std::size_t> locate(const Root& root, std::uint64_t id);

  std::uint64_t word_ = 0;
};
static_assert(sizeof(IdSet) == 8);

// Walks an IdSet ascending or descending, chunk by chunk, knowing exactly how
// many ids remain. Also an input iterator for range-for.
class IdSetIter {
 public:
  using value_type = std::uint64_t;
  using difference_type = std::ptrdiff_t;

  IdSetIter() = default;

  std::optional<std::uint64_t> next() noexcept {
    if (lo_ == hi_) return std::nullopt;
    std::uint64_t id = **this;
    ++*this;
    return id;
  }
  // Exactly the number of ids still to come.
  std::uint64_t size_hint() const noexcept { return rest_ + static_cast<std::uint64_t>(hi_ - lo_); }

  std::uint64_t operator*() const noexcept { return descending_ ? hi_[-1] : *lo_; }
  IdSetIter& operator++() noexcept {
    if (descending_) {
      --hi_;
    } else {
      ++lo_;
    }
    if (lo_ == hi_ && rest_ != 0) next_chunk();
    return *this;
  }
  void operator++(int) noexcept { ++*this; }
  bool operator==(std::default_sentinel_t) const noexcept { return lo_ == hi_; }

 private:
  friend class IdSet;
  void load() noexcept;
  // Moves to the next run (rest_ > 0) and takes its ids off rest_.
  void next_chunk() noexcept;

  const IdSet::Root* root_ = nullptr;  // null for One and Small
  std::size_t g_ = 0;
  std::size_t c_ = 0;
  const std::uint64_t* lo_ = nullptr;  // the unvisited ids of the current run
  const std::uint64_t* hi_ = nullptr;
  std::uint64_t rest_ = 0;  // ids in the runs after the current one
  bool descending_ = false;
};

inline IdSetIter IdSet::begin() const noexcept { return iter(); }

}  // namespace zelk::store
