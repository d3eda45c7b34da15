// Memory for the trie nodes of the copy-on-write hash maps (CowMap): one
// block per leaf table holding its header, tags and entries, and one per
// Branch box.
//
// Why not the general allocator: an equality index of a million keys keeps
// tens of thousands of leaf blocks and branch boxes, and a lone probe reads
// one branch line and one leaf block on its way down. Spread over 4 KiB pages
// of the general heap, each of those reads usually starts with a walk of the
// page tables that misses the caches too. Here blocks of up to kMaxPooledBytes
// are carved side by side from slabs of the process's huge-page regions
// (store/huge_region.hpp), whose few 2 MiB pages the TLB keeps, in sizes
// rounded up to whole cache lines (a block starts on a line, so a small
// leaf's header and tags share its first line). A freed block goes on the
// free list of its size and serves the next block of that size. Slabs are
// kept for the life of the process; when no region can be had a slab comes
// from the general allocator instead. Larger blocks, alignments past a line,
// and every block of builds without regions (AddressSanitizer) take the
// general allocator.
//
// Thread-safe: blocks are made by the one writer of a map (or the threads
// filling its parts) and freed by whichever thread drops the last version
// holding them; one short lock guards the lists.
#pragma once

#include <cstddef>

namespace zelk::store::leaf_memory {

inline constexpr std::size_t kGrain = 64;
inline constexpr std::size_t kMaxPooledBytes = std::size_t{16} << 10;

// Whether a block of `bytes` aligned to `align` comes from the pool.
bool pooled(std::size_t bytes, std::size_t align) noexcept;
// A block of `bytes`, aligned to `align`. Throws std::bad_alloc.
void* allocate(std::size_t bytes, std::size_t align);
// Gives back a block from allocate with the same size and alignment.
void deallocate(void* block, std::size_t bytes, std::size_t align) noexcept;
// Bytes of pooled blocks on the free lists and of slab space not yet carved
// into blocks: what the pool holds beyond its live blocks.
std::size_t idle_bytes() noexcept;

}  // namespace zelk::store::leaf_memory
