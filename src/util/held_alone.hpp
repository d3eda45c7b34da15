// Whether a shared pointer is the last holder of its object, ordered so that
// the caller may then change the object as its own.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "util/sanitizer.hpp"

namespace zelk::util {

// True when `p` is the only holder of its object. use_count() reads the
// count relaxed: on true, an acquire fence pairs with the release by which
// each other holder dropped its copy, so that holder's reads of the object
// happen before the caller's writes. ThreadSanitizer does not model fences;
// for it the pointer is also copied and dropped, read-modify-writes of the
// count that libstdc++ orders acquire-release and the sanitizer does see.
template <class T>
bool held_alone(const std::shared_ptr<T>& p) noexcept {
  if (p.use_count() != 1) return false;
  std::atomic_thread_fence(std::memory_order_acquire);
  if constexpr (sanitizer::kThread) {
    [[maybe_unused]] const std::shared_ptr<T> sync = p;
  }
  return true;
}

// The object of `p` for this holder to change: a copy of it first, made
// this holder's own, when another holder still shares it.
template <class T>
T& make_mut(std::shared_ptr<T>& p) {
  if (!held_alone(p)) p = std::make_shared<T>(std::as_const(*p));
  return *p;
}

}  // namespace zelk::util
