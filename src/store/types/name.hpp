// Name: an interned label, relationship-type or property-key string.
//
// Every Name comes from the process-wide interner (store/intern.hpp), which
// keeps one immutable allocation per distinct text for the life of the
// process. Because interned names are never freed, a Name is a plain pointer
// to that allocation: copying one costs nothing and touches no shared counter,
// and two Names are equal exactly when they point to the same allocation.
// Ordering is by the UTF-8 bytes, compared as unsigned bytes.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::store {

namespace detail {

// 64-bit FNV-1a over the bytes followed by one byte 0xFF: the dictionary hash
// (NameHasher in store/dict.hpp).
constexpr std::uint64_t name_dict_hash(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  h ^= 0xFFu;
  h *= 0x100000001b3ULL;
  return h;
}

// The one allocation behind a Name; the bytes follow it, NUL-terminated.
struct NameRep {
  std::uint64_t seeded_hash;  // seeded_hash_bytes(text, process_hash_seed())
  std::uint64_t dict_hash;    // name_dict_hash(text)
  std::size_t size;
  const char* data;
};

// The empty name, shared by every default-constructed Name and by intern("").
inline constexpr NameRep kEmptyNameRep{0, name_dict_hash(""), 0, ""};

// Defined by the interner only: the one place that makes a Name from a rep.
struct NameAccess;

}  // namespace detail

class Name {
 public:
  // The empty name.
  constexpr Name() noexcept : rep_(&detail::kEmptyNameRep) {}

  std::string_view view() const noexcept { return {rep_->data, rep_->size}; }
  const char* data() const noexcept { return rep_->data; }
  std::size_t size() const noexcept { return rep_->size; }
  bool empty() const noexcept { return rep_->size == 0; }
  std::string str() const { return std::string(view()); }

  // The process-seeded hash of the text, for unordered containers.
  std::uint64_t hash() const noexcept { return rep_->seeded_hash; }
  // The dictionary hash of the text (NameHasher).
  std::uint64_t dict_hash() const noexcept { return rep_->dict_hash; }

  friend bool operator==(Name a, Name b) noexcept { return a.rep_ == b.rep_; }
  friend bool operator==(Name a, std::string_view b) noexcept { return a.view() == b; }
  friend std::strong_ordering operator<=>(Name a, Name b) noexcept {
    if (a.rep_ == b.rep_) return std::strong_ordering::equal;
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(Name a, std::string_view b) noexcept {
    return a.view() <=> b;
  }

 private:
  friend struct detail::NameAccess;
  explicit constexpr Name(const detail::NameRep* rep) noexcept : rep_(rep) {}

  const detail::NameRep* rep_;
};

// A node's label list: insertion order, no name twice (the mutators see to
// that). One name is held inline; from the second on the names move to a
// heap array.
class Labels {
 public:
  Labels() noexcept : one_() {}
  Labels(std::initializer_list<Name> names);
  Labels(const Labels& other);
  Labels(Labels&& other) noexcept;
  Labels& operator=(const Labels& other);
  Labels& operator=(Labels&& other) noexcept;
  ~Labels();

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Name* data() const noexcept { return on_heap() ? heap_ : &one_; }
  const Name* begin() const noexcept { return data(); }
  const Name* end() const noexcept { return data() + size_; }
  const Name& operator[](std::size_t i) const noexcept { return data()[i]; }

  // Makes room for `n` names in total.
  void reserve(std::size_t n);
  void push_back(Name name);
  bool contains(Name name) const noexcept;
  bool contains(std::string_view text) const noexcept;
  // Removes `name` keeping the order of the others; false when absent.
  bool remove(Name name) noexcept;

  // The label texts as owned strings, in list order.
  std::vector<std::string> to_strings() const;

  friend bool operator==(const Labels& a, const Labels& b) noexcept;

 private:
  bool on_heap() const noexcept { return capacity_ > 1; }
  Name* mutable_data() noexcept { return on_heap() ? heap_ : &one_; }

  std::uint32_t size_ = 0;
  std::uint32_t capacity_ = 1;  // 1: the inline slot; more: heap_
  union {
    Name one_;
    Name* heap_;
  };
};

// Writes the text in double quotes with escapes (debug form).
std::ostream& operator<<(std::ostream& out, const Name& name);

}  // namespace zelk::store

template <>
struct std::hash<zelk::store::Name> {
  std::size_t operator()(const zelk::store::Name& name) const noexcept {
    return static_cast<std::size_t>(name.hash());
  }
};
