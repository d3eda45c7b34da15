// The process's memory as the store benchmarks report it per record.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "store/block_pool.hpp"
#include "store/chunk_pool.hpp"
#include "store/huge_region.hpp"

namespace zelk::bench {

// The heap in use, with what the huge-page regions handed out (record slabs
// and chunk blocks), less what the record block pool and the chunk pool hold
// idle (their memory is never given back, so blocks freed by an earlier
// graph would otherwise hide the next graph's).
inline std::size_t live_heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd + store::HugeRegions::process().carved_bytes() -
         store::block_pool::idle_bytes() - store::ChunkPool::process().idle_bytes();
}

// Idle memory the pools and regions hold beyond live_heap_bytes: the block
// pool's and the chunk pool's free bytes, and the rest of the regions' last
// begun huge pages.
inline std::size_t pooled_idle_bytes() {
  return store::block_pool::idle_bytes() + store::ChunkPool::process().idle_bytes() +
         store::HugeRegions::process().idle_bytes();
}

// The resident set of the process.
inline std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace zelk::bench
