// IdSet: a set of 64-bit ids (node or relationship ids) in one flat table,
// for DISTINCT over entities: open addressing with linear probing, no
// allocation per element. insert answers whether the id was new.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zelk::executor {

class IdSet {
 public:
  bool insert(std::uint64_t id) {
    if (id == kEmpty) {
      if (has_empty_id_) return false;
      has_empty_id_ = true;
      ++size_;
      return true;
    }
    if ((size_ + 1) * 2 > slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = mix(id) & mask;; at = (at + 1) & mask) {
      if (slots_[at] == id) return false;
      if (slots_[at] == kEmpty) {
        slots_[at] = id;
        ++size_;
        return true;
      }
    }
  }
  std::size_t size() const noexcept { return size_; }

 private:
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};

  static std::size_t mix(std::uint64_t x) noexcept {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
  }
  void grow() {
    std::vector<std::uint64_t> old(slots_.empty() ? 16 : slots_.size() * 2, kEmpty);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (std::uint64_t id : old) {
      if (id == kEmpty) continue;
      std::size_t at = mix(id) & mask;
      while (slots_[at] != kEmpty) at = (at + 1) & mask;
      slots_[at] = id;
    }
  }

  std::vector<std::uint64_t> slots_;  // kEmpty marks a free slot
  std::size_t size_ = 0;
  bool has_empty_id_ = false;  // the id kEmpty itself
};

}  // namespace zelk::executor
