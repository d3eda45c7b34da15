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
#include <variant>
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

  explicit IdSet(std::uint64_t id) noexcept : rep_(id) {}

  // Adds id; false when it was already there (nothing copied).
  bool insert(std::uint64_t id);
  // Removes id; answers whether the set has become empty, which the owner
  // answers by dropping it. A One set is left as it is.
  bool remove(std::uint64_t id);

  bool contains(std::uint64_t id) const noexcept;
  std::uint64_t len() const noexcept;
  Form form() const noexcept { return static_cast<Form>(rep_.index()); }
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
    if (const std::uint64_t* one = std::get_if<std::uint64_t>(&rep_)) {
      f(std::span<const std::uint64_t>(one, 1));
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
  // An exclusively owned heap value that copies deeply. Small and Large sets
  // sit behind one so that a set is two words: the equality index holds one
  // set per distinct value, and most of them are One.
  template <class T>
  class Held {
   public:
    explicit Held(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Held(const Held& o) : p_(std::make_unique<T>(*o.p_)) {}
    Held(Held&&) noexcept = default;
    Held& operator=(const Held& o) {
      if (this != &o) p_ = std::make_unique<T>(*o.p_);
      return *this;
    }
    Held& operator=(Held&&) noexcept = default;
    T& operator*() const noexcept { return *p_; }
    T* get() const noexcept { return p_.get(); }

   private:
    std::unique_ptr<T> p_;
  };
  const Chunk* small_rep() const noexcept {
    const Held<Chunk>* h = std::get_if<Held<Chunk>>(&rep_);
    return h ? h->get() : nullptr;
  }
  Chunk* small_rep() noexcept {
    Held<Chunk>* h = std::get_if<Held<Chunk>>(&rep_);
    return h ? h->get() : nullptr;
  }
  const Large* large_rep() const noexcept {
    const Held<Large>* h = std::get_if<Held<Large>>(&rep_);
    return h ? h->get() : nullptr;
  }
  Large* large_rep() noexcept {
    Held<Large>* h = std::get_if<Held<Large>>(&rep_);
    return h ? h->get() : nullptr;
  }
  // (group, chunk) whose range holds id: the first whose last id is >= id,
  // clamped to the last.
  static std::pair<std::size_t, std::size_t> locate(const Root& root, std::uint64_t id);

  std::variant<std::uint64_t, Held<Chunk>, Held<Large>> rep_;
};
static_assert(sizeof(IdSet) == 16);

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
