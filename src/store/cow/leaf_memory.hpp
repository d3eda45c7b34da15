// Memory for the trie nodes of the copy-on-write hash maps (CowMap): the
// one block per leaf table holding its header, tags and entries, and the
// boxes of the branches.
//
// Blocks of up to block_pool::kMaxWideBytes come from the record block pool
// (store/block_pool.hpp), whose slabs lie side by side in the process's
// huge-page regions. A lookup in a map of a million keys walks two or three
// such blocks picked at random; on the general heap's 4 KiB pages each of
// them also needs its own page-table line, which a caller that ran other
// work since the last lookup finds out of the caches too: a second miss
// before every block's own. On 2 MiB pages the few lines that map the
// index stay cached. The pool reuses a freed block for the next block of
// its size and splits it for smaller ones of any kind, so the blocks a
// growing map leaves behind serve later blocks instead of lying idle.
//
// Pool blocks are 4-byte aligned. A block here is taken 8 bytes larger and
// starts at the first 8-byte boundary at least 4 bytes in; the 4 bytes
// before it hold how far in that is, for the way back.
//
// Larger blocks, blocks aligned to more than 8 bytes, and every block in
// builds whose huge-page regions are off (AddressSanitizer builds, where
// the sanitizer should see each block) use the general allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "store/block_pool.hpp"
#include "store/huge_region.hpp"

namespace zelk::store::leaf_memory {

// Bytes a pooled block is taken larger by.
inline constexpr std::size_t kLead = 8;

// Whether a block of `bytes` aligned to `align` comes from the pool.
constexpr bool pooled(std::size_t bytes, std::size_t align) noexcept {
  return HugeRegions::enabled_in_build() && align <= kLead && bytes + kLead <= block_pool::kMaxWideBytes;
}

// A block of `bytes`, aligned to `align`. Throws std::bad_alloc.
inline void* allocate(std::size_t bytes, std::size_t align) {
  if (pooled(bytes, align)) {
    auto* raw = static_cast<std::uint8_t*>(block_pool::allocate_wide(bytes + kLead));
    const std::uint32_t in = (reinterpret_cast<std::uintptr_t>(raw) & (kLead - 1)) == 0 ? 8 : 4;
    std::memcpy(raw + in - 4, &in, 4);
    return raw + in;
  }
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}
// Gives back a block from allocate with the same size and alignment.
inline void deallocate(void* block, std::size_t bytes, std::size_t align) noexcept {
  if (pooled(bytes, align)) {
    auto* at = static_cast<std::uint8_t*>(block);
    std::uint32_t in;
    std::memcpy(&in, at - 4, 4);
    block_pool::deallocate_wide(at - in, bytes + kLead);
    return;
  }
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(block, bytes, std::align_val_t(align));
  } else {
    ::operator delete(block, bytes);
  }
}

}  // namespace zelk::store::leaf_memory
