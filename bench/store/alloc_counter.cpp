/*
 * Keeps one tally per thread: the constructor zeroes it before the flag goes up, the allocation
 * hook adds to it while the flag is up, and the destructor lowers the flag.
 */
#include "store/alloc_counter.hpp"

#include <cstdlib>
#include <new>

#include "replaced_new.hpp"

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

// Counts through the replaced global allocation functions.
void zelk::test::on_allocation(std::size_t n) {
  if (zelk::bench::counting) {
    zelk::bench::counted.bytes += n;
    ++zelk::bench::counted.calls;
  }
}
