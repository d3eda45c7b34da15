// A list of small trivially copyable records that grows in place: the node
// and child lists of a parse tree. A long statement makes millions of
// records; a vector that doubles copies them at every growth and, while it
// copies, holds the old and the new block at once, three times the records
// themselves. This list keeps them in chunks of a fixed size that never
// move, so it holds at most one chunk more than it uses; only the first
// chunk grows by doubling (up to the chunk size), so a short statement
// allocates a few hundred bytes, not a whole chunk.
//
// Indices are 32-bit, like the positions and node indices they hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace zelk::parser::peg {

template <class T>
class ChunkList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  static constexpr std::uint32_t kChunkBits = 12;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;

  ChunkList() = default;
  ChunkList(ChunkList&& other) noexcept { *this = std::move(other); }
  ChunkList& operator=(ChunkList&& other) noexcept {
    chunks_ = std::move(other.chunks_);
    first_ = std::exchange(other.first_, nullptr);
    tail_ = std::exchange(other.tail_, nullptr);
    tail_end_ = std::exchange(other.tail_end_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    other.chunks_.clear();
    return *this;
  }

  std::uint32_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The first chunk is reached without the chunk table: most statements
  // fit in it.
  T& operator[](std::uint32_t i) { return i < kChunkSize ? first_[i] : chunks_[i >> kChunkBits].get()[i & kMask]; }
  const T& operator[](std::uint32_t i) const {
    return i < kChunkSize ? first_[i] : chunks_[i >> kChunkBits].get()[i & kMask];
  }
  T& back() { return (*this)[size_ - 1]; }

  void push_back(const T& value) {
    if (tail_ == tail_end_) grow(size_ + 1);
    *tail_++ = value;
    ++size_;
  }
  template <class It>
  void append(It first, It last) {
    for (; first != last; ++first) push_back(*first);
  }
  // Room for `n` records, allocated now only up to the first chunk.
  void reserve(std::uint32_t n) {
    if (n > capacity_ && capacity_ < kChunkSize) grow(std::min(n, kChunkSize));
  }

 private:
  static constexpr std::uint32_t kMask = kChunkSize - 1;
  static constexpr std::uint32_t kFirstCapacity = 16;

  struct Free {
    void operator()(T* p) const { ::operator delete(p); }
  };
  using Chunk = std::unique_ptr<T[], Free>;

  static Chunk allocate(std::uint32_t count) {
    return Chunk(static_cast<T*>(::operator new(static_cast<std::size_t>(count) * sizeof(T))));
  }

  // Room for at least `n` records: the first chunk doubles up to the chunk
  // size, then each further chunk is a fresh full one.
  void grow(std::uint32_t n) {
    if (capacity_ < kChunkSize) {
      std::uint32_t capacity = std::max(capacity_ == 0 ? kFirstCapacity : capacity_ * 2, std::min(n, kChunkSize));
      capacity = std::min(capacity, kChunkSize);
      Chunk first = allocate(capacity);
      if (size_ != 0) std::memcpy(static_cast<void*>(first.get()), chunks_[0].get(), size_ * sizeof(T));
      first_ = first.get();
      if (chunks_.empty()) {
        chunks_.push_back(std::move(first));
      } else {
        chunks_[0] = std::move(first);
      }
      capacity_ = capacity;
    }
    while (capacity_ < n) {
      chunks_.push_back(allocate(kChunkSize));
      capacity_ += kChunkSize;
    }
    tail_ = &(*this)[size_];
    tail_end_ = chunks_[size_ >> kChunkBits].get() + std::min(capacity_, kChunkSize);
  }

  std::vector<Chunk> chunks_;
  T* first_ = nullptr;  // chunks_[0]
  // Where the next record goes and the end of its chunk.
  T* tail_ = nullptr;
  T* tail_end_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 0;
};

}  // namespace zelk::parser::peg
