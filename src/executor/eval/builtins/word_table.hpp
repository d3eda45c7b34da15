// The function table of a builtin namespace: each word with the function it
// runs, in one constant array ordered by length, then bytes, so the lookup
// compares lengths (integers) first and bytes only between words of equal
// length.
#pragma once

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/value/value_size.hpp"

namespace zelk::executor::builtins {

struct WordEntry {
  std::string_view word;
  ZelkValue (*fn)(Args);
};

constexpr bool word_less(std::string_view a, std::string_view b) noexcept {
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Whether the table is in lookup order (checked at compile time by each
// namespace).
template <std::size_t N>
constexpr bool words_ordered(const std::array<WordEntry, N>& table) noexcept {
  for (std::size_t i = 1; i < N; ++i) {
    if (!word_less(table[i - 1].word, table[i].word)) return false;
  }
  return true;
}

// Runs `name`'s function, or answers "not handled" for a word the table does
// not hold. A result that cannot be allocated is no error of the call: the
// std::bad_alloc goes on up to the statement's road (dispatch.hpp).
template <std::size_t N>
DispatchResult run_word(const std::array<WordEntry, N>& table, std::string_view ns,
                        std::string_view name, Args args) {
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const WordEntry& e, std::string_view w) { return word_less(e.word, w); });
  if (it == table.end() || it->word != name) return std::nullopt;
  try {
    return it->fn(args);
  } catch (const ValueTooLarge&) {
    // A value written as text (a key text) whose unfolding would add past
    // the bounds of a built value, refused before any of it was written.
    return raise(cannot_write_unfolded(std::string(ns) + "." + std::string(name)));
  }
}

}  // namespace zelk::executor::builtins
