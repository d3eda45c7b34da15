/*
 * Stores each constant as a kind and a 64-bit word in two parallel vectors, with the texts laid
 * end to end in one buffer. Appends end in push, which keeps the vectors equal in length even when
 * an allocation throws. Reading rebuilds the value from both, and a text comes back as a view that
 * a later append may invalidate.
 */
#include "ast/constant_list.hpp"

#include <array>
#include <bit>
#include <limits>
#include <stdexcept>

namespace zelk::ast {

namespace {
constexpr std::uint64_t kLow32 = 0xFFFF'FFFFu;
}  // namespace

ConstantList::Item ConstantList::operator[](std::size_t i) const noexcept {
  const std::uint64_t word = words_[i];
  switch (kinds_[i]) {
    case Kind::Null: return std::monostate{};
    case Kind::Bool: return word != 0;
    case Kind::Int: return static_cast<std::int64_t>(word);
    case Kind::Float: return std::bit_cast<double>(word);
    case Kind::Text: return std::string_view(texts_).substr(word >> 32, word & kLow32);
  }
  return std::monostate{};
}

void ConstantList::reserve(std::size_t n, std::size_t text_bytes) {
  kinds_.reserve(n);
  words_.reserve(n);
  texts_.reserve(text_bytes);
}

void ConstantList::push(Kind kind, std::uint64_t word) {
  words_.push_back(word);
  try {
    kinds_.push_back(kind);
  } catch (...) {
    words_.pop_back();
    throw;
  }
}

void ConstantList::push_back(double f) { push(Kind::Float, std::bit_cast<std::uint64_t>(f)); }

void ConstantList::push_back(std::string_view s) {
  // The texts of a list come from one statement, whose text the parser
  // bounds below 4 GiB, so both halves fit.
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The second test subtracts instead of adding, so nothing wraps; the first keeps that
  // subtraction from going below zero.
  if (s.size() > kMax || texts_.size() > kMax - s.size()) throw std::length_error("constant list text over 4 GiB");
  const std::uint64_t word = (static_cast<std::uint64_t>(texts_.size()) << 32) | s.size();
  texts_.append(s);
  try {
    push(Kind::Text, word);
  } catch (...) {
    texts_.resize(texts_.size() - s.size());
    throw;
  }
}

std::recursive_mutex& ConstantList::derived_lock(const ConstantList* list) noexcept {
  static std::array<std::recursive_mutex, 16> locks;
  // Recursive, because a make() may derive another list that falls on the same lock. Address
  // 0x1040 gives 65 % 16 = lock 1.
  return locks[(reinterpret_cast<std::uintptr_t>(list) >> 6) % locks.size()];
}

void ConstantList::push_back(const Item& item) {
  std::visit([&](const auto& v) { push_back(v); }, item);
}

}  // namespace zelk::ast
