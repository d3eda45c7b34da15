// The stack of a walk over nested lists and maps.
//
// Values nest far deeper than a thread stack allows, so the walks that
// descend into lists and maps keep their path on a stack of their own: the
// first levels inside the walker (the values rows mostly hold, a hydrated
// node or a list of lists, cost no allocation), deeper ones on the heap.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace zelk::executor {

template <class Level, std::size_t kInline = 16>
  requires std::is_trivially_copyable_v<Level> && std::is_trivially_destructible_v<Level>
class WalkStack {
 public:
  WalkStack() noexcept {}  // the inline levels stay unset until pushed
  WalkStack(const WalkStack&) = delete;
  WalkStack& operator=(const WalkStack&) = delete;

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  Level& back() noexcept { return size_ <= kInline ? inline_[size_ - 1] : spilled_.back(); }
  void push(const Level& level) {
    if (size_ < kInline) {
      inline_[size_] = level;
    } else {
      spilled_.push_back(level);
    }
    ++size_;
  }
  void pop() noexcept {
    if (size_ > kInline) spilled_.pop_back();
    --size_;
  }

 private:
  union {
    Level inline_[kInline];
  };
  std::vector<Level> spilled_;
  std::size_t size_ = 0;
};

}  // namespace zelk::executor
