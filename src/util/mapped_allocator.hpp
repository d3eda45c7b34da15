// An allocator that takes each allocation straight from the system as its
// own mapping and gives it back on release, for large buffers that live
// side by side and go one at a time (the pieces of a snapshot saved to
// memory): the heap allocator would keep them in its arena, where pieces
// released while others stay cannot be handed back, and a buffer built
// from them would briefly cost twice their size.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <new>

namespace zelk::util {

template <class T>
class MappedAllocator {
 public:
  using value_type = T;

  MappedAllocator() noexcept = default;
  template <class U>
  MappedAllocator(const MappedAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = ::mmap(nullptr, bytes(n), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t n) noexcept { ::munmap(p, bytes(n)); }

  template <class U>
  friend bool operator==(const MappedAllocator&, const MappedAllocator<U>&) noexcept {
    return true;
  }

 private:
  // Whole pages; a zero-length request still takes one.
  static std::size_t bytes(std::size_t n) noexcept {
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t want = n == 0 ? 1 : n * sizeof(T);
    return (want + page - 1) / page * page;
  }
};

}  // namespace zelk::util
