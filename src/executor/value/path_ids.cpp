#include "executor/value/path_ids.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace zelk::executor {

namespace detail {

namespace {

// A run of room for `cap` ids after the first `base_size` ids of `base`,
// whose reference it takes over.
IdRun* make_run(IdRun* base, std::size_t base_size, std::size_t cap, bool indexing) {
  // An indexed run holds a power of two of ids, and twice as many slots.
  const bool indexed = indexing && cap >= kIndexedRun;
  if (indexed) cap = std::bit_ceil(cap);
  const std::size_t slots = indexed ? 2 * cap : 0;
  void* raw = ::operator new(sizeof(IdRun) + cap * sizeof(std::uint64_t) + slots * sizeof(IdRun::Slot));
  IdRun* run = new (raw) IdRun();
  run->base = base;
  run->base_size = base_size;
  run->cap = cap;
  run->indexed = indexed;
  for (std::size_t i = 0; i < slots; ++i) {
    new (&run->slots()[i]) IdRun::Slot{};
    run->slots()[i].id.store(IdRun::kFree, std::memory_order_relaxed);
  }
  return run;
}

std::size_t mix(std::uint64_t x) noexcept {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

// A run that begins a list.
constexpr std::size_t kFirstCap = 4;
// A run that goes on from a full one doubles it, up to this many ids.
constexpr std::size_t kLargestCap = std::size_t{1} << 20;

}  // namespace

void IdRun::write(std::size_t at, std::uint64_t id) noexcept {
  ids()[at] = id;
  if (!indexed || id == kFree) return;
  // Writes to one run follow one another (each claimer got its list from
  // the one before), so no two insert at once; readers may probe meanwhile.
  const std::size_t mask = 2 * cap - 1;
  Slot* s = slots();
  std::size_t i = mix(id) & mask;
  while (s[i].id.load(std::memory_order_relaxed) != kFree) i = (i + 1) & mask;
  s[i].at = at;
  s[i].id.store(id, std::memory_order_release);
}

bool IdRun::holds(std::size_t own, std::uint64_t id) const noexcept {
  if (!indexed || id == kFree) return std::find(ids(), ids() + own, id) != ids() + own;
  // An id written more than once (a node a walk passes twice) has an entry
  // per position: any among the first `own` will do.
  const std::size_t mask = 2 * cap - 1;
  const Slot* s = slots();
  for (std::size_t i = mix(id) & mask;; i = (i + 1) & mask) {
    const std::uint64_t found = s[i].id.load(std::memory_order_acquire);
    if (found == kFree) return false;
    if (found == id && s[i].at < own) return true;
  }
}

void release_run(IdRun* run) noexcept {
  while (run != nullptr && run->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    IdRun* base = run->base;
    if (run->indexed) {
      for (std::size_t i = 0; i < 2 * run->cap; ++i) run->slots()[i].~Slot();
    }
    run->~IdRun();
    ::operator delete(run);
    run = base;
  }
}

}  // namespace detail

using detail::IdRun;

PathIdList::PathIdList(std::initializer_list<std::uint64_t> ids) { append(ids.begin(), ids.size()); }

PathIdList::PathIdList(const std::vector<std::uint64_t>& ids) { append(ids.data(), ids.size()); }

std::uint64_t PathIdList::at(std::size_t i) const noexcept { return *id_address(i); }

const std::uint64_t* PathIdList::id_address(std::size_t i) const noexcept {
  const IdRun* run = run_;
  while (run->base_size > i) run = run->base;
  return run->ids() + (i - run->base_size);
}

void PathIdList::append(const std::uint64_t* ids, std::size_t n) {
  while (n != 0) {
    std::size_t cap = std::max(n, detail::kFirstCap);
    if (run_ != nullptr && !sealed_) {
      const std::size_t own = size_ - run_->base_size;
      if (own < run_->cap) {
        // Claims as many of the run's free places as it can fill.
        const std::size_t take = std::min(n, run_->cap - own);
        std::size_t expected = own;
        if (run_->used.compare_exchange_strong(expected, own + take, std::memory_order_acq_rel)) {
          for (std::size_t i = 0; i < take; ++i) run_->write(own + i, ids[i]);
          size_ += take;
          ids += take;
          n -= take;
          continue;
        }
      } else {
        cap = std::max(cap, std::min(run_->cap * 2, detail::kLargestCap));
      }
    }
    // A new run after this list's ids, holding this list's reference to
    // them (an empty run of its own is passed over).
    IdRun* base = run_;
    const std::size_t base_size = size_;
    if (base != nullptr && base->base_size == base_size) {
      IdRun* under = base->base;
      if (under != nullptr) under->refs.fetch_add(1, std::memory_order_relaxed);
      detail::release_run(base);
      base = under;
    }
    run_ = detail::make_run(base, base_size, cap, indexing_);
    sealed_ = false;
  }
}

void PathIdList::append(const PathIdList& other, std::size_t skip) {
  Chain chain(other);
  for (std::size_t k = chain.count; k-- > 0;) {
    const auto& [run, own] = chain.at(k);
    const std::size_t from = std::min(own, skip);
    skip -= from;
    append(run->ids() + from, own - from);
  }
}

void PathIdList::reserve(std::size_t n) {
  if (run_ != nullptr || n == 0) return;
  run_ = detail::make_run(nullptr, 0, n, indexing_);
}

PathIdList PathIdList::prefix(std::size_t n) const {
  PathIdList out;
  if (n == 0) return out;
  IdRun* run = run_;
  while (run->base_size >= n) run = run->base;
  run->refs.fetch_add(1, std::memory_order_relaxed);
  out.run_ = run;
  out.size_ = n;
  return out;
}

PathIdList::Chain::Chain(const PathIdList& list) {
  std::size_t n = list.size_;
  for (const IdRun* run = list.run_; n != 0; run = run->base) {
    const std::pair<const IdRun*, std::size_t> entry{run, n - run->base_size};
    if (count < kInline) {
      inline_[count] = entry;
    } else {
      more_.push_back(entry);
    }
    ++count;
    n = run->base_size;
  }
}

std::vector<std::uint64_t> PathIdList::to_vector() const {
  std::vector<std::uint64_t> out(size_);
  std::size_t n = size_;
  for (const IdRun* run = run_; n != 0; run = run->base) {
    const std::size_t own = n - run->base_size;
    std::memcpy(out.data() + run->base_size, run->ids(), own * sizeof(std::uint64_t));
    n = run->base_size;
  }
  return out;
}

bool PathIdList::contains(std::uint64_t id) const noexcept {
  std::size_t n = size_;
  for (const IdRun* run = run_; n != 0; run = run->base) {
    if (run->holds(n - run->base_size, id)) return true;
    n = run->base_size;
  }
  return false;
}

bool operator==(const PathIdList& a, const PathIdList& b) noexcept {
  if (a.size_ != b.size_) return false;
  // Both chains of runs walked back from their ends at once, a run at a
  // time: nothing is allocated, so path equality may be asked anywhere.
  std::size_t n = a.size_;
  const IdRun* x = a.run_;
  const IdRun* y = b.run_;
  while (n != 0) {
    while (x->base_size >= n) x = x->base;
    while (y->base_size >= n) y = y->base;
    // One run: the ids before `n` are the same chain's.
    if (x == y) return true;
    const std::size_t from = std::max(x->base_size, y->base_size);
    if (std::memcmp(x->ids() + (from - x->base_size), y->ids() + (from - y->base_size),
                    (n - from) * sizeof(std::uint64_t)) != 0) {
      return false;
    }
    n = from;
  }
  return true;
}

bool operator==(const PathIdList& a, const std::vector<std::uint64_t>& b) {
  return a.size_ == b.size() && a.to_vector() == b;
}

}  // namespace zelk::executor
