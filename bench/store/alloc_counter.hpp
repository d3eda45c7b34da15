// Counts heap bytes requested through operator new on the calling thread
// while a CountAllocations scope is alive (the store benchmarks measure what
// one write after a clone allocates).
#pragma once

#include <cstddef>

namespace zelk::bench {

struct AllocStats {
  std::size_t bytes = 0;
  std::size_t calls = 0;
};

class CountAllocations {
 public:
  CountAllocations();
  ~CountAllocations();
  AllocStats stats() const;

  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
};

}  // namespace zelk::bench
