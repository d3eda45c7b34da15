// The process's memory as the store benchmarks report it per record.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

#include "store/block_pool.hpp"

namespace zelk::bench {

// The heap in use, less what the record block pool holds idle (its slabs
// are never given back, so blocks freed by an earlier graph would otherwise
// hide the next graph's).
inline std::size_t live_heap_bytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd - store::block_pool::idle_bytes();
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
