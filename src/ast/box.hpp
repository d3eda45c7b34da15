// Owned pointers for the recursive members of the syntax tree. Both copy
// deeply (a copy shares nothing with its source) and are const all the way
// down: a const Box gives a const T.
//
//   Box<T>     a required member; never empty in a finished tree (only a
//              moved-from Box is empty).
//   OptBox<T>  an optional member; empty means absent.
//
// T may be incomplete where the member is declared; it must be complete where
// the Box is copied or destroyed.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace zelk::ast {

template <class T>
class OptBox;

template <class T>
class Box {
 public:
  // From anything a T is built from: a T, or one of T's variant records.
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, Box> && std::is_constructible_v<T, U &&>)
  Box(U&& value) : ptr_(new T(std::forward<U>(value))) {}  // NOLINT: implicit by design
  Box(const Box& other) : ptr_(other.ptr_ ? new T(*other.ptr_) : nullptr) {}
  Box(Box&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Box& operator=(const Box& other) {
    if (this != &other) {
      Box copy(other);
      swap(copy);
    }
    return *this;
  }
  // The old target is released after the new one is taken over, so that
  // `b = std::move(b->child)` is safe.
  Box& operator=(Box&& other) noexcept {
    T* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
    delete old;
    return *this;
  }
  ~Box() { delete ptr_; }

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_; }
  const T* operator->() const { return ptr_; }
  T* get() { return ptr_; }
  const T* get() const { return ptr_; }
  void swap(Box& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_;
};

template <class T>
class OptBox {
 public:
  OptBox() noexcept : ptr_(nullptr) {}
  OptBox(std::nullptr_t) noexcept : ptr_(nullptr) {}    // NOLINT: implicit by design
  OptBox(std::nullopt_t) noexcept : ptr_(nullptr) {}  // NOLINT: implicit by design
  template <class U>
    requires(!std::is_same_v<std::remove_cvref_t<U>, OptBox> &&
             !std::is_same_v<std::remove_cvref_t<U>, std::nullopt_t> &&
             std::is_constructible_v<T, U &&>)
  OptBox(U&& value) : ptr_(new T(std::forward<U>(value))) {}  // NOLINT: implicit by design
  OptBox(const OptBox& other) : ptr_(other.ptr_ ? new T(*other.ptr_) : nullptr) {}
  OptBox(OptBox&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  OptBox& operator=(const OptBox& other) {
    if (this != &other) {
      OptBox copy(other);
      swap(copy);
    }
    return *this;
  }
  OptBox& operator=(OptBox&& other) noexcept {
    T* old = std::exchange(ptr_, std::exchange(other.ptr_, nullptr));
    delete old;
    return *this;
  }
  ~OptBox() { delete ptr_; }

  bool has_value() const noexcept { return ptr_ != nullptr; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_; }
  const T* operator->() const { return ptr_; }
  T* get() { return ptr_; }
  const T* get() const { return ptr_; }
  void reset() noexcept { delete std::exchange(ptr_, nullptr); }
  void swap(OptBox& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  T* ptr_;
};

}  // namespace zelk::ast
