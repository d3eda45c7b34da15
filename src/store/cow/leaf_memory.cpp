#include "store/cow/leaf_memory.hpp"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>

#include "store/huge_region.hpp"
#include "util/fork_guard.hpp"

namespace zelk::store::leaf_memory {
namespace {

constexpr std::size_t kClasses = kMaxPooledBytes / kGrain;  // class c holds blocks of (c + 1) lines
// A slab: large enough that carving is rare, small enough that a map of a
// few keys does not hold much unused.
constexpr std::size_t kSlabBytes = std::size_t{256} << 10;

constexpr std::size_t rounded(std::size_t bytes) noexcept { return (bytes + kGrain - 1) / kGrain * kGrain; }
constexpr std::size_t class_of(std::size_t size) noexcept { return size / kGrain - 1; }

void* next_of(void* block) noexcept { return *static_cast<void**>(block); }
void set_next(void* block, void* next) noexcept { *static_cast<void**>(block) = next; }

class Pool {
 public:
  void* allocate(std::size_t size) {
    const std::size_t c = class_of(size);
    std::lock_guard<std::mutex> guard(lock_);
    if (void* out = free_[c]) {
      free_[c] = next_of(out);
      idle_ -= size;
      return out;
    }
    if (static_cast<std::size_t>(end_ - next_) < size) new_slab();
    void* out = next_;
    next_ += size;
    idle_ -= size;
    return out;
  }

  void deallocate(void* block, std::size_t size) noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    push(block, size);
  }

  std::size_t idle_bytes() noexcept {
    std::lock_guard<std::mutex> guard(lock_);
    return idle_;
  }

  std::mutex& lock() noexcept { return lock_; }

 private:
  void push(void* block, std::size_t size) noexcept {
    const std::size_t c = class_of(size);
    set_next(block, free_[c]);
    free_[c] = block;
    idle_ += size;
  }

  // Starts a slab; the rest of the current one goes on the free list of
  // its own size, so nothing is lost.
  void new_slab() {
    const std::size_t rest = static_cast<std::size_t>(end_ - next_);
    auto* slab = static_cast<char*>(HugeRegions::process().carve(kSlabBytes));
    if (slab == nullptr) slab = static_cast<char*>(::operator new(kSlabBytes, std::align_val_t(kGrain)));
    if (rest != 0) {
      // Still counted in idle_ as uncarved slab bytes.
      idle_ -= rest;
      push(next_, rest);
    }
    next_ = slab;
    end_ = slab + kSlabBytes;
    idle_ += kSlabBytes;
  }

  std::mutex lock_;
  std::array<void*, kClasses> free_{};
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t idle_ = 0;
};

// Never destroyed: blocks may be freed by static destructors that run after
// this file's would have.
Pool& pool() noexcept {
  static Pool* const made = [] {
    auto* p = new Pool();
    util::fork_guard::hold_across_fork(util::fork_guard::Order::LeafBlocks, "map leaf blocks", p->lock());
    return p;
  }();
  return *made;
}

}  // namespace

bool pooled(std::size_t bytes, std::size_t align) noexcept {
  return HugeRegions::enabled_in_build() && bytes != 0 && bytes <= kMaxPooledBytes && align <= kGrain;
}

void* allocate(std::size_t bytes, std::size_t align) {
  if (pooled(bytes, align)) return pool().allocate(rounded(bytes));
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}

void deallocate(void* block, std::size_t bytes, std::size_t align) noexcept {
  if (pooled(bytes, align)) {
    pool().deallocate(block, rounded(bytes));
  } else if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(block, bytes, std::align_val_t(align));
  } else {
    ::operator delete(block, bytes);
  }
}

std::size_t idle_bytes() noexcept { return HugeRegions::enabled_in_build() ? pool().idle_bytes() : 0; }

}  // namespace zelk::store::leaf_memory
