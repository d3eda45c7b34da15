// Failing allocations on demand in the executor's tests (the program's
// replaced operator new, tests/cpp/replaced_new.hpp): while a
// FailAllocations scope is open, the allocations of its thread fail with
// std::bad_alloc, all of them or those after the first `spared`.
#pragma once

namespace zelk::test {

// Whether the program's allocations can be failed (not under
// ThreadSanitizer, whose runtime keeps its own operator new), and why a
// test that fails them is skipped otherwise.
bool allocations_replaced() noexcept;
const char* allocations_not_replaced() noexcept;

class FailAllocations {
 public:
  explicit FailAllocations(long spared = 0) noexcept;
  ~FailAllocations();
  FailAllocations(const FailAllocations&) = delete;
  FailAllocations& operator=(const FailAllocations&) = delete;

  // The allocations made to fail so far.
  long failed() const noexcept;
};

}  // namespace zelk::test
