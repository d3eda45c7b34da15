// Memory for the leaf tables of the copy-on-write hash maps (CowMap): one
// block per table holding its header, tags and entries.
#pragma once

#include <cstddef>
#include <new>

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

}  // namespace zelk::store::leaf_memory
