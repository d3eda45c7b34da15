// Memory for the trie nodes of the copy-on-write hash maps (CowMap): the
// one block per leaf table holding its header, tags and entries, and the
// boxes of the branches.
//
// Branch boxes come from the record block pool (store/block_pool.hpp),
// whose slabs lie side by side in the process's huge-page regions. A lookup
// in a map of a million keys walks two or three boxes picked at random
// before its leaf; on the general heap's 4 KiB pages each of them also
// needs its own page-table line, which a caller that ran other work since
// the last lookup finds out of the caches too: a second miss before the
// box's own. On 2 MiB pages the few lines that map them stay cached. Boxes
// have one size, so a box freed (a version that copied its path dropped)
// serves the next box made, and the pool splits it for smaller blocks
// when none is asked for.
//
// Leaf blocks stay on the general allocator: a leaf grows into ever larger
// blocks, and only an allocator that merges free neighbours (the pool does
// not) turns the smaller blocks it leaves behind into room for the larger
// ones; on the pool they would be kept apart, a multiple of the index's
// own size when it is built by a long load.
//
// Pool blocks are 4-byte aligned. A box is taken 8 bytes larger and starts
// at the first 8-byte boundary at least 4 bytes in; the 4 bytes before it
// hold how far in that is, for the way back. In builds whose huge-page
// regions are off (AddressSanitizer builds, where the sanitizer should see
// each block) boxes use the general allocator too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "store/block_pool.hpp"
#include "store/huge_region.hpp"

namespace zelk::store::leaf_memory {

// A block of `bytes`, aligned to `align`. Throws std::bad_alloc.
inline void* allocate(std::size_t bytes, std::size_t align) {
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) return ::operator new(bytes, std::align_val_t(align));
  return ::operator new(bytes);
}
// Gives back a block from allocate with the same size and alignment.
inline void deallocate(void* block, std::size_t bytes, std::size_t align) noexcept {
  if (align > __STDCPP_DEFAULT_NEW_ALIGNMENT__) {
    ::operator delete(block, bytes, std::align_val_t(align));
  } else {
    ::operator delete(block, bytes);
  }
}

// Bytes a pooled box is taken larger by.
inline constexpr std::size_t kLead = 8;

// Whether a box of `bytes` aligned to `align` comes from the pool.
constexpr bool pooled_box(std::size_t bytes, std::size_t align) noexcept {
  return HugeRegions::enabled_in_build() && align <= kLead && bytes + kLead <= block_pool::kMaxPooledBytes;
}

// A branch box's block of `bytes`, aligned to `align`. Throws std::bad_alloc.
inline void* allocate_box(std::size_t bytes, std::size_t align) {
  if (!pooled_box(bytes, align)) return allocate(bytes, align);
  auto* raw = static_cast<std::uint8_t*>(block_pool::allocate(bytes + kLead));
  const std::uint32_t in = (reinterpret_cast<std::uintptr_t>(raw) & (kLead - 1)) == 0 ? 8 : 4;
  std::memcpy(raw + in - 4, &in, 4);
  return raw + in;
}
// Gives back a block from allocate_box with the same size and alignment.
inline void deallocate_box(void* block, std::size_t bytes, std::size_t align) noexcept {
  if (!pooled_box(bytes, align)) {
    deallocate(block, bytes, align);
    return;
  }
  auto* at = static_cast<std::uint8_t*>(block);
  std::uint32_t in;
  std::memcpy(&in, at - 4, 4);
  block_pool::deallocate(at - in, bytes + kLead);
}

}  // namespace zelk::store::leaf_memory
