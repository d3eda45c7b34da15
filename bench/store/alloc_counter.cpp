#include "store/alloc_counter.hpp"

#include <cstdlib>
#include <new>

namespace zelk::bench {
namespace {
thread_local bool counting = false;
thread_local AllocStats counted;
}  // namespace

CountAllocations::CountAllocations() {
  counted = {};
  counting = true;
}
CountAllocations::~CountAllocations() { counting = false; }
AllocStats CountAllocations::stats() const { return counted; }

}  // namespace zelk::bench

// Replacements of the global allocation functions for this benchmark binary.
void* operator new(std::size_t n) {
  if (zelk::bench::counting) {
    zelk::bench::counted.bytes += n;
    ++zelk::bench::counted.calls;
  }
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
