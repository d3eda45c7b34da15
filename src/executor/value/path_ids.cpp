#include "executor/value/path_ids.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace zelk::executor {

namespace detail {

namespace {

// A run of room for `cap` ids after the first `base_size` ids of `base`,
// whose reference it takes over.
IdRun* make_run(IdRun* base, std::size_t base_size, std::size_t cap) {
  void* raw = ::operator new(sizeof(IdRun) + cap * sizeof(std::uint64_t));
  IdRun* run = new (raw) IdRun();
  run->base = base;
  run->base_size = base_size;
  run->cap = cap;
  return run;
}

// A run that begins a list.
constexpr std::size_t kFirstCap = 4;
// A run that goes on from a full one doubles it, up to this many ids.
constexpr std::size_t kLargestCap = std::size_t{1} << 20;

}  // namespace

void release_run(IdRun* run) noexcept {
  while (run != nullptr && run->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    IdRun* base = run->base;
    run->~IdRun();
    ::operator delete(run);
    run = base;
  }
}

}  // namespace detail

using detail::IdRun;

PathIdList::PathIdList(std::initializer_list<std::uint64_t> ids) {
  reserve(ids.size());
  for (std::uint64_t id : ids) push_back(id);
}

PathIdList::PathIdList(const std::vector<std::uint64_t>& ids) {
  reserve(ids.size());
  for (std::uint64_t id : ids) push_back(id);
}

std::uint64_t PathIdList::at(std::size_t i) const noexcept {
  const IdRun* run = run_;
  while (run->base_size > i) run = run->base;
  return run->ids()[i - run->base_size];
}

void PathIdList::push_back(std::uint64_t id) {
  std::size_t cap = detail::kFirstCap;
  if (run_ != nullptr) {
    const std::size_t own = size_ - run_->base_size;
    if (own < run_->cap) {
      std::size_t expected = own;
      if (run_->used.compare_exchange_strong(expected, own + 1, std::memory_order_acq_rel)) {
        run_->ids()[own] = id;
        ++size_;
        return;
      }
    } else {
      cap = std::min(run_->cap * 2, detail::kLargestCap);
    }
  }
  // A new run after this list's ids, holding this list's reference to them
  // (an empty run of its own is passed over).
  IdRun* base = run_;
  std::size_t base_size = size_;
  if (base != nullptr && base->base_size == base_size) {
    IdRun* under = base->base;
    if (under != nullptr) under->refs.fetch_add(1, std::memory_order_relaxed);
    detail::release_run(base);
    base = under;
  }
  IdRun* run = detail::make_run(base, base_size, std::max(cap, detail::kFirstCap));
  run->ids()[0] = id;
  run->used.store(1, std::memory_order_relaxed);
  run_ = run;
  ++size_;
}

void PathIdList::reserve(std::size_t n) {
  if (run_ != nullptr || n == 0) return;
  run_ = detail::make_run(nullptr, 0, n);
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
    const std::size_t own = n - run->base_size;
    if (std::find(run->ids(), run->ids() + own, id) != run->ids() + own) return true;
    n = run->base_size;
  }
  return false;
}

bool operator==(const PathIdList& a, const PathIdList& b) {
  if (a.size_ != b.size_) return false;
  if (a.run_ == b.run_) return true;
  return a.to_vector() == b.to_vector();
}

bool operator==(const PathIdList& a, const std::vector<std::uint64_t>& b) {
  return a.size_ == b.size() && a.to_vector() == b;
}

}  // namespace zelk::executor
