// PathIdList: one id sequence of a path value, its node ids or its
// relationship ids, in path order.
//
// Paths made one step longer than another share the other's ids. The ids
// live in runs: a run holds the ids that follow the first `base_size` ids
// of its base run, and a list is the first `size` ids of the chain that ends
// at its run. Appending to a list whose ids end where its run's written ids
// end writes in place; appending to a list that another list has already
// extended past (two walks leaving one node) starts a new run after it. So
// a walk of n steps, and every walk branching off it, costs each appended id
// once and copies no prefix: a path of n + 1 ids shares the n before it.
//
// An id once written never changes, and a run is claimed for a write by an
// atomic step, so lists that share runs may be read and extended on any
// threads; copying a list counts a reference. A run fills up to its
// capacity and the next one doubles it, so a long list has few runs. An
// indexing list (the relationships of a walk, which the pattern's other
// steps test) makes runs that, from kIndexedRun ids on, index their ids by
// hash as they are written, so whether a long list holds an id costs a
// probe per run, not its length.
// Releasing a long chain of runs takes no native frame per run.
//
// A walk hands out sealed copies of the lists it goes on extending: a
// sealed list appends in a new run of its own, never in place, so what a
// consumer adds after the walk's ids (the rest of a path) leaves the walk's
// runs to the walk.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace zelk::executor {

namespace detail {

// Runs of at least this capacity index their ids.
inline constexpr std::size_t kIndexedRun = 32;

struct IdRun {
  // An index entry: an id and its position among the run's own ids; `id`
  // is written last (release), so a reader that finds it finds `at`.
  struct Slot {
    std::atomic<std::uint64_t> id;
    std::size_t at;
  };
  static constexpr std::uint64_t kFree = ~std::uint64_t{0};

  std::atomic<std::size_t> refs{1};
  // The run these ids follow (one reference held), or null.
  IdRun* base = nullptr;
  // How many ids of the base's chain come before this run's own.
  std::size_t base_size = 0;
  // Own ids claimed (each written by its claimer before anyone reads it).
  std::atomic<std::size_t> used{0};
  std::size_t cap = 0;

  std::uint64_t* ids() noexcept { return reinterpret_cast<std::uint64_t*>(this + 1); }
  const std::uint64_t* ids() const noexcept { return reinterpret_cast<const std::uint64_t*>(this + 1); }
  bool indexed = false;

  // The index (2 * cap slots, a power of two) after the ids.
  Slot* slots() noexcept { return reinterpret_cast<Slot*>(ids() + cap); }
  const Slot* slots() const noexcept { return reinterpret_cast<const Slot*>(ids() + cap); }
  // Writes the id at own position `at` (claimed by the caller).
  void write(std::size_t at, std::uint64_t id) noexcept;
  // Whether the run's first `own` ids hold `id`.
  bool holds(std::size_t own, std::uint64_t id) const noexcept;
};

// Drops one reference, freeing the run and, level by level, the bases only
// it held.
void release_run(IdRun* run) noexcept;

}  // namespace detail

class PathIdList {
 public:
  PathIdList() noexcept = default;
  PathIdList(std::initializer_list<std::uint64_t> ids);
  PathIdList(const std::vector<std::uint64_t>& ids);  // NOLINT: a list of ids reads as one
  PathIdList(const PathIdList& o) noexcept
      : run_(o.run_), size_(o.size_), sealed_(o.sealed_), indexing_(o.indexing_) {
    if (run_ != nullptr) run_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  PathIdList(PathIdList&& o) noexcept
      : run_(std::exchange(o.run_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        sealed_(o.sealed_),
        indexing_(o.indexing_) {}
  PathIdList& operator=(const PathIdList& o) noexcept {
    PathIdList copy(o);
    swap(copy);
    return *this;
  }
  PathIdList& operator=(PathIdList&& o) noexcept {
    PathIdList taken(std::move(o));
    swap(taken);
    return *this;
  }
  ~PathIdList() {
    if (run_ != nullptr) detail::release_run(run_);
  }
  void swap(PathIdList& o) noexcept {
    std::swap(run_, o.run_);
    std::swap(size_, o.size_);
    std::swap(sealed_, o.sealed_);
    std::swap(indexing_, o.indexing_);
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The id at position i < size(): a constant for the last ids, a step per
  // run before them otherwise.
  std::uint64_t at(std::size_t i) const noexcept;
  std::uint64_t operator[](std::size_t i) const noexcept { return at(i); }
  std::uint64_t front() const noexcept { return at(0); }
  std::uint64_t back() const noexcept { return at(size_ - 1); }

  // Appends an id: in place when the list ends where its run's ids end and
  // the run has room, else in a new run after this list's ids.
  void push_back(std::uint64_t id) { append(&id, 1); }
  // Appends n ids, as push_back does each.
  void append(const std::uint64_t* ids, std::size_t n);
  // Appends the ids of `other` after its first `skip`.
  void append(const PathIdList& other, std::size_t skip = 0);
  // Room for n ids in all, for an empty list about to be filled.
  void reserve(std::size_t n);
  // The first n <= size() ids, sharing this list's runs.
  PathIdList prefix(std::size_t n) const;
  // A copy that appends in a new run of its own, never in place.
  PathIdList sealed() const {
    PathIdList out(*this);
    out.sealed_ = true;
    return out;
  }
  // An empty list whose runs index their ids (and those of lists made
  // from it).
  static PathIdList indexing() {
    PathIdList out;
    out.indexing_ = true;
    return out;
  }

  // f(id) for each id in order.
  template <class F>
  void for_each(F&& f) const {
    Chain chain(*this);
    for (std::size_t k = chain.count; k-- > 0;) {
      const auto& [run, own] = chain.at(k);
      for (std::size_t i = 0; i < own; ++i) f(run->ids()[i]);
    }
  }
  // The ids in order.
  std::vector<std::uint64_t> to_vector() const;
  // Where the id at position i is stored: lists that share ids share it
  // (tests).
  const std::uint64_t* id_address(std::size_t i) const noexcept;
  // Whether the id is one of the list's: a probe per indexed run, a scan
  // of the others.
  bool contains(std::uint64_t id) const noexcept;

  friend bool operator==(const PathIdList& a, const PathIdList& b) noexcept;
  friend bool operator==(const PathIdList& a, const std::vector<std::uint64_t>& b);

 private:
  // The runs of a list from its last back to its first, each with the
  // number of its own ids the list holds; a few inline, more on the heap.
  struct Chain {
    explicit Chain(const PathIdList& list);
    std::pair<const detail::IdRun*, std::size_t> at(std::size_t k) const noexcept {
      return k < kInline ? inline_[k] : more_[k - kInline];
    }
    static constexpr std::size_t kInline = 8;
    std::pair<const detail::IdRun*, std::size_t> inline_[kInline];
    std::vector<std::pair<const detail::IdRun*, std::size_t>> more_;
    std::size_t count = 0;
  };

  detail::IdRun* run_ = nullptr;
  std::size_t size_ = 0;
  bool sealed_ = false;
  bool indexing_ = false;
};

}  // namespace zelk::executor
