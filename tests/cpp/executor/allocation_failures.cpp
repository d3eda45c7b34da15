/*
 * Makes allocations fail on a countdown kept per thread: opening a scope sets how many more
 * on_allocation lets through, after which it counts each one and throws std::bad_alloc until the
 * scope closes.
 */
#include "allocation_failures.hpp"

#include <new>

#include "replaced_new.hpp"

namespace zelk::test {
namespace {

// -1: no allocation fails; else how many more succeed before all fail.
thread_local long t_spared = -1;
thread_local long t_failed = 0;

}  // namespace

void on_allocation(std::size_t) {
  if (t_spared < 0) return;
  if (t_spared > 0) {
    --t_spared;
    return;
  }
  ++t_failed;
  throw std::bad_alloc();
}

FailAllocations::FailAllocations(long spared) noexcept {
  t_spared = spared;
  t_failed = 0;
}

// Scopes don't nest: closing an inner one also ends the failing for the outer.
FailAllocations::~FailAllocations() { t_spared = -1; }

long FailAllocations::failed() const noexcept { return t_failed; }

bool allocations_replaced() noexcept { return replaced_new::kReplaced; }
const char* allocations_not_replaced() noexcept { return replaced_new::kNotReplaced; }

}  // namespace zelk::test
