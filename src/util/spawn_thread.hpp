// Starting a thread that a database needs (the log's group flusher, the
// container's writer). A thread the system has no room for (its stack could
// not be mapped) is memory running out: std::bad_alloc, which the road that
// opens the database reports as such. Any other failure to start one is a
// broken invariant (InternalError).
#pragma once

#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "util/internal_error.hpp"

namespace zelk::util {

template <class F>
std::thread spawn_thread(F&& body) {
  try {
    return std::thread(std::forward<F>(body));
  } catch (const std::system_error& e) {
    if (e.code().value() == EAGAIN || e.code().value() == ENOMEM) throw std::bad_alloc();
    throw InternalError("failed to spawn thread");
  }
}

}  // namespace zelk::util
