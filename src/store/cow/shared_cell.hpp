// SharedCell<T>: a graph's hold on one index registry or catalogue: a
// reader-writer lock around a shared pointer to the structure.
//
// Copying a cell shares the structure (the pointer is read under the
// source's shared lock, never the structure copied); the first write through
// either copy gives the writer its own copy of the top of the structure, and
// the structure's own copy-on-write keeps the rest shared. Readers take the
// shared side; a writer holding the graph exclusively may take the exclusive
// side, which is then uncontended.
//
// Each cell also carries a stamp, drawn afresh from one process-wide counter
// whenever the cell takes a structure (made, copied, assigned, moved) and
// whenever the exclusive side is taken. Stamps are never reused, so a reader
// that sees under the shared lock the stamp it saw before knows the cell
// holds the very structure it read then, unchanged since: a caller may keep
// what it found in the structure (addresses inside it) against the stamp.
//
// In a forked child, a lock that a thread the child does not have held at
// the fork is made anew on first use (util::fork_guard::renew_if_inherited).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

// The next stamp of any SharedCell (0 is never drawn).
inline std::uint64_t next_shared_cell_stamp() noexcept {
  static std::atomic<std::uint64_t> counter{0};
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T>
class SharedCell {
 public:
  SharedCell() : value_(std::make_shared<T>()) {}
  SharedCell(const SharedCell& other) : value_(other.load()) {}
  SharedCell& operator=(const SharedCell& other) {
    if (this != &other) store(other.load());
    return *this;
  }
  // The moved-from cell holds a new empty structure.
  SharedCell(SharedCell&& other) : value_(std::exchange(other.value_, std::make_shared<T>())) {
    other.stamp_ = next_shared_cell_stamp();
  }
  SharedCell& operator=(SharedCell&& other) {
    if (this != &other) {
      std::shared_ptr<T> taken;
      {
        other.renew();
        std::unique_lock lock(other.lock_);
        taken = std::exchange(other.value_, std::make_shared<T>());
        other.stamp_ = next_shared_cell_stamp();
      }
      store(std::move(taken));
    }
    return *this;
  }

  class ReadGuard {
   public:
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }
    // The cell's stamp while this guard is held (see above).
    std::uint64_t stamp() const noexcept { return stamp_; }

   private:
    friend class SharedCell;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value, std::uint64_t stamp)
        : lock_(std::move(lock)), value_(value), stamp_(stamp) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
    std::uint64_t stamp_;
  };

  class WriteGuard {
   public:
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    friend class SharedCell;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::unique_lock<std::shared_mutex> lock_;
    T* value_;
  };

  // A graph, and with it this cell, often lives on the stack: the lock tells
  // the sanitizer of its end (see util::sanitizer::mutex_destroyed).
  ~SharedCell() { util::sanitizer::mutex_destroyed(lock_); }

  ReadGuard read() const {
    renew();
    std::shared_lock lock(lock_);
    const T* value = value_.get();
    const std::uint64_t stamp = stamp_;
    return ReadGuard(std::move(lock), value, stamp);
  }

  // The exclusive side, with the structure made this cell's own first.
  WriteGuard write() {
    renew();
    std::unique_lock lock(lock_);
    // Whatever the writer does, readers after it must not trust what they
    // kept from the structure before.
    stamp_ = next_shared_cell_stamp();
    if (value_.use_count() != 1) {
      value_ = std::make_shared<T>(std::as_const(*value_));
    } else {
      // Pairs with the release of a copy dropped on another thread, so its
      // reads are done before this writer changes the structure.
      std::atomic_thread_fence(std::memory_order_acquire);
    }
    return WriteGuard(std::move(lock), value_.get());
  }

  // The structure without taking the lock. Only for the graph's exclusive
  // owner (a mutator) reading a cell that no read of a shared graph version
  // ever writes: nothing else can reach the cell meanwhile.
  const T& unlocked() const noexcept { return *value_; }

  // The shared pointer, taken under the shared lock.
  std::shared_ptr<T> load() const {
    renew();
    std::shared_lock lock(lock_);
    return value_;
  }

  // Whether both cells currently share one structure (tests).
  bool shares_with(const SharedCell& other) const { return load() == other.load(); }

 private:
  void store(std::shared_ptr<T> value) {
    renew();
    std::unique_lock lock(lock_);
    value_ = std::move(value);
    stamp_ = next_shared_cell_stamp();
  }

  void renew() const noexcept { util::fork_guard::renew_if_inherited(made_in_, lock_); }

  mutable std::shared_mutex lock_;
  // The fork generation the lock was made in.
  mutable std::atomic<std::uint64_t> made_in_{util::fork_guard::generation()};
  std::shared_ptr<T> value_;
  std::uint64_t stamp_ = next_shared_cell_stamp();
};

}  // namespace zelk::store
