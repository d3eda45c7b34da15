// SharedCell<T>: a graph's hold on one index registry or catalogue: a
// reader-writer lock around a shared pointer to the structure.
//
// Copying a cell shares the structure (the pointer is read under the
// source's shared lock, never the structure copied); the first write through
// either copy gives the writer its own copy of the top of the structure, and
// the structure's own copy-on-write keeps the rest shared. Readers take the
// shared side; a writer holding the graph exclusively may take the exclusive
// side, which is then uncontended.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zelk::store {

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
  SharedCell(SharedCell&& other) : value_(std::exchange(other.value_, std::make_shared<T>())) {}
  SharedCell& operator=(SharedCell&& other) {
    if (this != &other) store(std::exchange(other.value_, std::make_shared<T>()));
    return *this;
  }

  class ReadGuard {
   public:
    const T& operator*() const noexcept { return *value_; }
    const T* operator->() const noexcept { return value_; }

   private:
    friend class SharedCell;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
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

  ReadGuard read() const {
    std::shared_lock lock(lock_);
    const T* value = value_.get();
    return ReadGuard(std::move(lock), value);
  }

  // The exclusive side, with the structure made this cell's own first.
  WriteGuard write() {
    std::unique_lock lock(lock_);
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
    std::shared_lock lock(lock_);
    return value_;
  }

  // Whether both cells currently share one structure (tests).
  bool shares_with(const SharedCell& other) const { return load() == other.load(); }

 private:
  void store(std::shared_ptr<T> value) {
    std::unique_lock lock(lock_);
    value_ = std::move(value);
  }

  mutable std::shared_mutex lock_;
  std::shared_ptr<T> value_;
};

}  // namespace zelk::store
