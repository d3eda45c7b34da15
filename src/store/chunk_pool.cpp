/*
 * Recycles chunk memory through one linked list per block size, the link being stored in the free
 * block itself. A request takes a listed block first, then region memory, then the general
 * allocator, and freeing recomputes the list from the byte count. One mutex guards the lists and
 * both counters.
 */
#include "store/chunk_pool.hpp"

#include <cstring>
#include <new>

#include "util/fork_guard.hpp"

namespace zelk::store {

namespace {

void* next_of(void* block) noexcept {
  void* next;
  std::memcpy(&next, block, sizeof next);
  return next;
}
void set_next(void* block, void* next) noexcept { std::memcpy(block, &next, sizeof next); }

}  // namespace

ChunkPool::~ChunkPool() {
  for (void*& list : free_) {
    while (list != nullptr) {
      void* block = list;
      // The link is read before the block is deleted, since it lies inside it.
      list = next_of(block);
      if (!regions_.contains(block)) ::operator delete(block);
    }
  }
}

void* ChunkPool::allocate(std::size_t bytes) {
  if (!pooling_ || !pooled(bytes)) return ::operator new(bytes);
  const std::size_t block = block_bytes(bytes);
  // For example, 5000 bytes round up to 8192, which is class 13 - 12 = 1.
  const std::size_t c = class_of(block);
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (void* out = free_[c]) {
      free_[c] = next_of(out);
      idle_ -= block;
      return out;
    }
  }
  if (void* out = regions_.carve(block)) return out;
  void* out = ::operator new(block);
  std::lock_guard<std::mutex> guard(lock_);
  // Counted only once operator new has succeeded; freeing the block later does not lower it.
  fallback_ += block;
  return out;
}

void ChunkPool::deallocate(void* block, std::size_t bytes) noexcept {
  if (!pooling_ || !pooled(bytes)) {
    ::operator delete(block);
    return;
  }
  const std::size_t size = block_bytes(bytes);
  const std::size_t c = class_of(size);
  std::lock_guard<std::mutex> guard(lock_);
  set_next(block, free_[c]);
  free_[c] = block;
  idle_ += size;
}

std::size_t ChunkPool::idle_bytes() const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return idle_;
}

std::size_t ChunkPool::fallback_bytes() const noexcept {
  std::lock_guard<std::mutex> guard(lock_);
  return fallback_;
}

// Never destroyed: chunks may be freed by static destructors that run after
// this file's would have.
ChunkPool& ChunkPool::process() noexcept {
  static ChunkPool* const pool = [] {
    auto* made = new ChunkPool(HugeRegions::process(), HugeRegions::enabled_in_build());
    // Without this, a fork while another thread held the mutex would leave it locked forever in
    // the child.
    util::fork_guard::hold_across_fork(util::fork_guard::Order::Chunks, "chunk pool", made->lock_);
    return made;
  }();
  return *pool;
}

}  // namespace zelk::store
