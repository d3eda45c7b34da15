// NameDict: a graph's dictionary from names to dense 32-bit ids.
//
// Ids are positions in insertion order, starting at 0; they are never
// reassigned or removed. A dictionary shares its contents with its copies
// (copying a graph copies it): the names sit in chunks of kChunkNames and
// the hash index in pages of kPageSlots slots, each chunk and page shared
// until a writer changes it. The first insertion into a shared dictionary
// gives the writer its own list of chunk and page pointers (one pointer per
// kChunkNames names or kPageSlots slots) and then its own copy of the one
// chunk and the one page it writes: adding a name never copies the names
// already there, and a dictionary grows by amortized constant steps.
// Readers need no lock; a writer needs exclusive access to its own
// NameDict value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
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
  static constexpr std::size_t kChunkNames = 256;
  static constexpr std::size_t kPageSlots = 1024;

  NameDict() noexcept = default;

  // The id of `name`, or nothing when the dictionary does not hold it.
  std::optional<std::uint32_t> id_of(Name name) const noexcept;
  std::optional<std::uint32_t> id_of(std::string_view name) const noexcept;

  // The id of `name`, giving it the next id (the current size) when new.
  std::uint32_t id_or_insert(Name name);

  // The name of `id`; an id outside the dictionary is a broken invariant and
  // throws InternalError.
  const Name& name_of(std::uint32_t id) const;

  std::size_t size() const noexcept { return inner_ ? inner_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // The names in id order.
  std::vector<Name> names() const;

  // Whether both values currently share one set of contents.
  bool shares_contents_with(const NameDict& other) const noexcept {
    return inner_ == other.inner_;
  }

 private:
  struct Chunk {
    std::array<Name, kChunkNames> names;
  };
  // Slots of the open-addressed index: an id plus one, 0 for a free slot.
  struct Page {
    std::array<std::uint32_t, kPageSlots> slots{};
  };
  struct Inner {
    std::size_t size = 0;
    std::vector<std::shared_ptr<Chunk>> chunks;
    // The index: a power-of-two number of slots (0 while every lookup is a
    // scan), in pages of kPageSlots; at most half of them taken.
    std::size_t slot_count = 0;
    std::vector<std::shared_ptr<Page>> pages;
  };

  const Name& name_at(std::size_t id) const noexcept {
    return inner_->chunks[id / kChunkNames]->names[id % kChunkNames];
  }
  template <class Text>
  std::optional<std::uint32_t> find(Text name, std::uint64_t hash) const noexcept;
  // The slot of the index that holds `id`, or the free slot where probing
  // for `hash` ends.
  std::size_t free_slot(const Inner& inner, std::uint64_t hash) const noexcept;
  void index_insert(Inner& inner, std::uint64_t hash, std::uint32_t id);
  void rebuild_index(Inner& inner, std::size_t slot_count);
  Inner& make_unique();

  std::shared_ptr<Inner> inner_;  // null: empty
};

}  // namespace zelk::store
