// Runs a function on a thread with a small stack, for the tests that check
// that deep trees are handled without deep recursion.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace zelk::analyzer::testing {

inline void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  const int rc = pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&fn));
  pthread_attr_destroy(&attr);
  if (rc == 0) pthread_join(thread, nullptr);
}

}  // namespace zelk::analyzer::testing
