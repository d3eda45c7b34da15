// NameDict: a graph's dictionary from names to dense 32-bit ids.
//
// Ids are positions in insertion order, starting at 0; they are never
// reassigned or removed. A dictionary is a shared pointer to immutable
// contents: copying it (as copying a graph does) is cheap, and the first
// insertion into a shared dictionary gives the writer a private copy, so other
// copies keep what they had. Readers need no lock; a writer needs exclusive
// access to its own NameDict value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/types/name.hpp"

namespace zelk::store {

// 64-bit FNV-1a over the name's bytes followed by one byte 0xFF. Accepts a
// Name (whose hash is computed once, when it is interned) or any text.
struct NameHasher {
  using is_transparent = void;
  static constexpr std::uint64_t hash(std::string_view bytes) noexcept {
    return detail::name_dict_hash(bytes);
  }
  std::size_t operator()(std::string_view bytes) const noexcept { return hash(bytes); }
  std::size_t operator()(const Name& name) const noexcept { return name.dict_hash(); }
};

class NameDict {
 public:
  // Dictionaries of up to this many names are searched by a linear scan.
  static constexpr std::size_t kLinearScanLimit = 8;

  NameDict() noexcept = default;

  // The id of `name`, or nothing when the dictionary does not hold it.
  std::optional<std::uint32_t> id_of(Name name) const noexcept;
  std::optional<std::uint32_t> id_of(std::string_view name) const noexcept;

  // The id of `name`, giving it the next id (the current size) when new.
  std::uint32_t id_or_insert(Name name);

  // The name of `id`; an id outside the dictionary is a broken invariant and
  // throws InternalError.
  const Name& name_of(std::uint32_t id) const;

  std::size_t size() const noexcept { return inner_ ? inner_->names.size() : 0; }
  bool empty() const noexcept { return size() == 0; }
  // The names in id order.
  std::span<const Name> names() const noexcept;

  // Whether both values currently share one set of contents.
  bool shares_contents_with(const NameDict& other) const noexcept {
    return inner_ == other.inner_;
  }

 private:
  struct NameEq {
    using is_transparent = void;
    bool operator()(Name a, Name b) const noexcept { return a == b; }
    bool operator()(Name a, std::string_view b) const noexcept { return a == b; }
    bool operator()(std::string_view a, Name b) const noexcept { return b == a; }
  };
  struct Inner {
    std::vector<Name> names;
    std::unordered_map<Name, std::uint32_t, NameHasher, NameEq> ids;
  };

  Inner& make_unique();

  std::shared_ptr<Inner> inner_;  // null: empty
};

}  // namespace zelk::store
