// CowPtr<T>: an intrusive, atomically reference-counted pointer to an
// immutable-once-shared T. The copy-on-write containers of the store hold every
// interior piece behind one: copying a CowPtr only raises a count, and a writer
// calls make_mut() to get a T it may change, which clones the T first when any
// other copy still refers to it. A piece whose count is above one is never
// changed, so readers holding another copy (on any thread) never see a write.
//
// One allocation per piece (count and value together) and one word per
// pointer, which keeps the 32-way branches and chunk directories small.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <utility>

namespace zelk::store {

// The count shared by every boxed piece; CowMap's trie nodes use it directly.
struct RcHeader {
  std::atomic<std::size_t> count{1};

  void retain() noexcept { count.fetch_add(1, std::memory_order_relaxed); }
  // Drops one reference; true when it was the last, in which case every
  // access made through other (now released) references happens-before the
  // caller destroys the piece.
  bool release() noexcept { return count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  // True when the caller's reference is the only one. The acquire pairs with
  // the release of other holders dropping theirs, so their reads are done
  // before the caller writes.
  bool unique() const noexcept { return count.load(std::memory_order_acquire) == 1; }
};

template <class T>
struct RcBox : RcHeader {
  template <class... Args>
  explicit RcBox(Args&&... args) : value(std::forward<Args>(args)...) {}
  T value;
};

template <class T>
class CowPtr {
 public:
  CowPtr() noexcept = default;
  CowPtr(const CowPtr& other) noexcept : box_(other.box_) {
    if (box_) box_->retain();
  }
  CowPtr(CowPtr&& other) noexcept : box_(std::exchange(other.box_, nullptr)) {}
  CowPtr& operator=(const CowPtr& other) noexcept {
    CowPtr(other).swap(*this);
    return *this;
  }
  CowPtr& operator=(CowPtr&& other) noexcept {
    CowPtr(std::move(other)).swap(*this);
    return *this;
  }
  ~CowPtr() { reset(); }

  template <class... Args>
  static CowPtr make(Args&&... args) {
    CowPtr p;
    p.box_ = new RcBox<T>(std::forward<Args>(args)...);
    return p;
  }

  void reset() noexcept {
    if (box_ && box_->release()) delete box_;
    box_ = nullptr;
  }
  void swap(CowPtr& other) noexcept { std::swap(box_, other.box_); }

  explicit operator bool() const noexcept { return box_ != nullptr; }
  const T& operator*() const noexcept { return box_->value; }
  const T* operator->() const noexcept { return &box_->value; }
  const T* get() const noexcept { return box_ ? &box_->value : nullptr; }

  // True when this is the only reference (a null pointer is not unique).
  bool unique() const noexcept { return box_ && box_->unique(); }
  std::size_t use_count() const noexcept {
    return box_ ? box_->count.load(std::memory_order_relaxed) : 0;
  }

  // The value for writing: cloned into a fresh box first when shared.
  // Requires a non-null pointer.
  T& make_mut() {
    if (!box_->unique()) *this = make(std::as_const(box_->value));
    return box_->value;
  }

  // As make_mut, but a clone is built by clone(const T&), for instance with
  // room for the write that is about to grow it.
  template <class Clone>
  T& make_mut_with(Clone&& clone) {
    if (!box_->unique()) *this = make(clone(std::as_const(box_->value)));
    return box_->value;
  }
  // make_mut for a vector about to grow by `extra` elements: a clone is made
  // with that room, so the write that follows does not reallocate it.
  T& make_mut_growing(std::size_t extra) {
    return make_mut_with([extra](const T& v) {
      T out;
      out.reserve(v.size() + extra);
      out.insert(out.end(), v.begin(), v.end());
      return out;
    });
  }

  // Moves the value out when this is the only reference, else copies it.
  // The pointer is null afterwards.
  T take() {
    T out = box_->unique() ? std::move(box_->value) : T(std::as_const(box_->value));
    reset();
    return out;
  }

  friend bool same_box(const CowPtr& a, const CowPtr& b) noexcept { return a.box_ == b.box_; }

 private:
  RcBox<T>* box_ = nullptr;
};

}  // namespace zelk::store
