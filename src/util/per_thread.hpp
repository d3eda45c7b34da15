// An object of each thread, held behind a pointer and made on first use.
//
// The Python module is a shared object whose hottest per-thread counters
// use the initial-exec model, so the C library places the module's whole
// thread-local block in the small static space it keeps spare for
// libraries loaded after the program started (1,664 bytes with glibc,
// shared by every such library in the process). Past that space the module
// no longer loads ("cannot allocate memory in static TLS block"). A
// per-thread object of more than a few words is therefore held here, so
// that its share of the block is one pointer; the module test keeps the
// block's size in check.
#pragma once

#include <memory>
#include <utility>

namespace zelk::util {

template <class T>
class PerThread {
 public:
  constexpr PerThread() noexcept = default;
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The object, made from `args` on the thread's first call; throws what
  // making it throws (std::bad_alloc).
  template <class... A>
  T& get(A&&... args) {
    if (!held_) held_ = std::make_unique<T>(std::forward<A>(args)...);
    return *held_;
  }

  // The object once made, else null.
  T* made() const noexcept { return held_.get(); }

 private:
  std::unique_ptr<T> held_;
};

}  // namespace zelk::util
