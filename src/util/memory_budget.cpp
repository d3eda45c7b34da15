/*
 * Derives one byte limit from the machine's memory and two process limits, asking the system anew
 * on each call.
 */
#include "util/memory_budget.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace zelk::util {

namespace {

// Twice the 2^40 fallback, because the result is halved.
constexpr std::uint64_t kUnknown = std::uint64_t{1} << 41;

std::uint64_t soft_limit(int resource) noexcept {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kUnknown;
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace

std::uint64_t decode_memory_budget() noexcept {
  std::uint64_t memory = kUnknown;
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) {
    memory = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  }
  // 16 GiB of memory under a 4 GiB RLIMIT_AS gives 2 GiB; an unlimited resource still caps the
  // answer at 2^40.
  memory = std::min({memory, soft_limit(RLIMIT_AS), soft_limit(RLIMIT_DATA)});
  return memory / 2;
}

}  // namespace zelk::util
