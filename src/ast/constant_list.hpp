// ConstantList: a list literal whose elements are all written constants
// (integers, floats, strings, booleans, nulls), held as one value.
//
// A long list of constants written in a statement would otherwise cost a
// syntax node, a resolved node and a plan copy per element; held as one
// immutable value it is shared (never copied) by the syntax tree, the resolved
// expression and every plan made from it.
//
// Layout: nine bytes per element (its kind, and eight bytes holding the
// number, or where its text lies in one buffer of all the list's texts), so a
// list costs little more than the text it was written in. The layer that
// runs statements keeps its own form of the list beside it (`derived`),
// made once at the first use and shared by every use after.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zelk::ast {

class ConstantList {
 public:
  // Null, a boolean, an integer, a float or a text, in that order; a text
  // is a view into the list.
  using Item = std::variant<std::monostate, bool, std::int64_t, double, std::string_view>;

  ConstantList() = default;
  ConstantList(const ConstantList&) = delete;
  ConstantList& operator=(const ConstantList&) = delete;

  std::size_t size() const noexcept { return kinds_.size(); }
  bool empty() const noexcept { return kinds_.empty(); }
  Item operator[](std::size_t i) const noexcept;

  // Room for `n` items, and for `text_bytes` bytes of their texts.
  void reserve(std::size_t n, std::size_t text_bytes = 0);
  void push_back(std::monostate) { push(Kind::Null, 0); }
  void push_back(bool b) { push(Kind::Bool, b ? 1 : 0); }
  void push_back(std::int64_t i) { push(Kind::Int, static_cast<std::uint64_t>(i)); }
  void push_back(double f);
  // Texts longer than 4 GiB are not held (a statement is shorter).
  void push_back(std::string_view s);
  void push_back(const Item& item);

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;
    const_iterator() = default;
    const_iterator(const ConstantList* list, std::size_t i) noexcept : list_(list), i_(i) {}
    Item operator*() const noexcept { return (*list_)[i_]; }
    const_iterator& operator++() noexcept {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) noexcept {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) noexcept { return a.i_ == b.i_; }

   private:
    const ConstantList* list_ = nullptr;
    std::size_t i_ = 0;
  };
  const_iterator begin() const noexcept { return {this, 0}; }
  const_iterator end() const noexcept { return {this, size()}; }

  // The form of the list a later layer makes from it (`make()` returns a
  // T), made at the first call and returned to every call after, from any
  // thread. One list serves one such form: every caller names the same T.
  // A `make()` that throws leaves nothing made: the next call tries again.
  template <class T, class Make>
  const T& derived(Make&& make) const {
    if (const void* made = derived_.load(std::memory_order_acquire)) return *static_cast<const T*>(made);
    const std::lock_guard lock(derived_lock(this));
    if (const void* made = derived_.load(std::memory_order_relaxed)) return *static_cast<const T*>(made);
    const T* fresh = new T(make());
    free_derived_ = [](const void* form) noexcept { delete static_cast<const T*>(form); };
    derived_.store(fresh, std::memory_order_release);
    return *fresh;
  }

  ~ConstantList() {
    if (const void* made = derived_.load(std::memory_order_acquire)) free_derived_(made);
  }

 private:
  enum class Kind : std::uint8_t { Null, Bool, Int, Float, Text };
  void push(Kind kind, std::uint64_t word);

  std::vector<Kind> kinds_;
  // The boolean, the integer, the float's bits, or a text's offset in
  // texts_ (high 32 bits) and its length (low 32 bits).
  std::vector<std::uint64_t> words_;
  std::string texts_;
  // The derived form and how to free it. Lists are many and small (a list
  // of pairs makes one per pair), so they share a few locks, picked by
  // address, for the one time each is made.
  static std::recursive_mutex& derived_lock(const ConstantList* list) noexcept;
  mutable std::atomic<const void*> derived_{nullptr};
  mutable void (*free_derived_)(const void*) noexcept = nullptr;
};

// Shared by every copy of the expressions that hold it.
using SharedConstantList = std::shared_ptr<const ConstantList>;

}  // namespace zelk::ast
