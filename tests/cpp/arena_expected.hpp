// Whether arena scopes hand out region memory in this test process, as the
// arena promises: not under AddressSanitizer (scopes do nothing there), and
// not under an address-space or data limit (`ulimit -v`, `ulimit -d`): the
// reservation would count against the limit, so none is made and every
// buffer is the heap's. Tests of where buffers come from expect this
// answer, so they pass with a limit and without one.
#pragma once

#include <sys/resource.h>

#include "sanitized.hpp"

namespace zelk::test_env {

// The limit the process has now (a child may set its own later).
inline bool arena_expected() {
  if (build_info::kAddressSanitized) return false;
  for (const int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return false;
  }
  return true;
}

// Why a test of the arena's own regions has nothing to test here.
inline const char* no_arena_reason() {
  return build_info::kAddressSanitized ? "no arena in sanitized builds"
                                       : "no arena under an address-space or data limit";
}

}  // namespace zelk::test_env
