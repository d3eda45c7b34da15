#include "util/stack_room.hpp"

#include <pthread.h>

#include <cstdint>

namespace zelk::util {

namespace {

struct Start {
  void (*call)(void*) noexcept;
  void* context;
};

void* helper_main(void* start) {
  const Start* s = static_cast<const Start*>(start);
  s->call(s->context);
  return nullptr;
}

}  // namespace

const StackBounds& thread_stack() noexcept {
  thread_local const StackBounds bounds = [] {
    StackBounds b;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* low = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &low, &size) == 0 && low != nullptr) {
        b.low = reinterpret_cast<std::uintptr_t>(low);
        b.size = size;
      }
      pthread_attr_destroy(&attr);
    }
    return b;
  }();
  return bounds;
}

std::size_t stack_room() noexcept {
  const std::uintptr_t low = thread_stack().low;
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  if (low == 0 || here <= low) return low == 0 ? SIZE_MAX : 0;
  return here - low;
}

bool detail::run_on_helper(void (*call)(void*) noexcept, void* context) noexcept {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Start start{call, context};
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kHelperStack) == 0 &&
                       pthread_create(&thread, &attr, helper_main, &start) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace zelk::util
