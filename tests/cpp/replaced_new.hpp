// Replaces every form of the global allocation and deallocation functions
// with ones over malloc and free that first call
// `zelk::test::on_allocation(size)`, which the program defines: it counts,
// or throws std::bad_alloc to fail the allocation (a nothrow form then
// answers null).
//
// A program replaces all of the forms or none: a sanitizer's runtime that
// defines them all in one object has it pulled in for any form left out, and
// its definitions then clash with the replaced ones.
//
// ThreadSanitizer's runtime is linked in whole (clang links it statically,
// with every object of it), so its own forms always come along: a program
// built with it keeps them, nothing is replaced, and on_allocation is never
// called (kReplaced says which).
//
// Include this in exactly one source file of a program.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#include "util/sanitizer.hpp"

namespace zelk::test {
void on_allocation(std::size_t size);

namespace replaced_new {
inline constexpr bool kReplaced = !util::sanitizer::kThread;
// Why a test that counts or fails allocations is skipped where nothing is
// replaced.
inline constexpr const char* kNotReplaced =
    "ThreadSanitizer's runtime keeps its own operator new: allocations can't be counted or failed";
}  // namespace replaced_new
}  // namespace zelk::test

#if !defined(ZELK_THREAD_SANITIZER)

namespace zelk::test::replaced_new {

inline void* allocate(std::size_t size) {
  zelk::test::on_allocation(size);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

inline void* allocate(std::size_t size, std::align_val_t align) {
  zelk::test::on_allocation(size);
  const auto a = static_cast<std::size_t>(align);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size == 0 ? a : (size + a - 1) / a * a);
  if (void* p = std::aligned_alloc(a, rounded)) return p;
  throw std::bad_alloc();
}

template <class... Align>
void* allocate_or_null(std::size_t size, Align... align) noexcept {
  try {
    return allocate(size, align...);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace zelk::test::replaced_new

// The replacements pair malloc with free, which g++ cannot see through.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) { return zelk::test::replaced_new::allocate(n); }
void* operator new[](std::size_t n) { return zelk::test::replaced_new::allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return zelk::test::replaced_new::allocate(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return zelk::test::replaced_new::allocate(n, a); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  return zelk::test::replaced_new::allocate_or_null(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  return zelk::test::replaced_new::allocate_or_null(n);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return zelk::test::replaced_new::allocate_or_null(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return zelk::test::replaced_new::allocate_or_null(n, a);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#endif  // !defined(ZELK_THREAD_SANITIZER)
