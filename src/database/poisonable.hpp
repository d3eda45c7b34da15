// Poisonable<T>: a value behind a mutex that remembers when a holder left
// it by an exception (an internal error thrown while the lock was held).
// Every later lock() answers nothing instead of handing out state that may
// be half-changed; the caller reports its fixed failure ("transaction state
// lock is poisoned").
//
// The same holds in a forked child when a thread the child does not have
// held the lock at the fork (a stream's thread inside a transaction's
// statement): the lock is made anew and the value counts as poisoned, where
// the child would otherwise wait on the lock for good.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include "util/fork_guard.hpp"

namespace zelk::database {

template <class T>
class Poisonable {
 public:
  class Guard {
   public:
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }

   private:
    friend class Poisonable;
    explicit Guard(Poisonable& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... Args>
  explicit Poisonable(Args&&... args) : value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // The locked value, or nothing (and the lock released) when poisoned.
  std::optional<Guard> lock() {
    util::fork_guard::renew_if_inherited(made_in_, mutex_, &poison_inherited, this);
    Guard guard(*this);
    if (poisoned_) return std::nullopt;
    return std::optional<Guard>(std::move(guard));
  }

 private:
  static void poison_inherited(void* self) noexcept { static_cast<Poisonable*>(self)->poisoned_ = true; }

  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  // The fork generation the mutex was made in.
  std::atomic<std::uint64_t> made_in_{util::fork_guard::generation()};
  T value_;
};

}  // namespace zelk::database
