// CowIdMap<V>: a copy-on-write map from a 64-bit entity id to a small value,
// ordered by id (index postings and point-grid cells).
//
// Shapes: Empty; Flat, one shared sorted vector of at most B entries; Tree, a
// root vector of (max id, shared group), each group a vector of (max id,
// shared chunk), each chunk a sorted vector of at most 2B entries; a group
// holds at most 128 chunks. B is fixed by the value type (IdMapBudget). The
// (B+1)th distinct id turns a Flat into a Tree, which never turns back into a
// Flat; the map is Empty again only when its last id leaves.
//
// Appends (ids above every id, the common case since ids ascend) fill a chunk
// to B entries and a group to 64 chunks before starting new ones. Other
// inserts split a chunk at 2B + 1 entries into B and B + 1 and a group at 129
// chunks into 64 and 65. Removal merges a chunk left below B / 8 entries with
// a neighbour when the two hold at most B (right first), and a group left
// below 16 chunks when the two hold at most 64.
//
// Copying copies two pointers and the length; a write makes unique at most
// the root, one group and one chunk (and a neighbour it merges with); reads
// and writes that change nothing copy nothing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "store/cow/cow_ptr.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

// The value of an id map that is a set of ids.
struct NoValue {
  bool operator==(const NoValue&) const = default;
};

// Chunk budget B per value type. The point index declares
// IdMapBudget<ZelkPoint> (85) beside its value type.
template <class V>
struct IdMapBudget;
template <>
struct IdMapBudget<NoValue> {
  static constexpr std::size_t value = 512;
};
template <>
struct IdMapBudget<std::uint32_t> {
  static constexpr std::size_t value = 256;
};

template <class V, std::size_t B = IdMapBudget<V>::value>
class CowIdMap {
  static_assert(B >= 8, "chunk budget too small to merge");

 public:
  static constexpr std::size_t kBudget = B;
  static constexpr std::size_t kChunkMax = 2 * B;
  static constexpr std::size_t kGroupMax = 128;
  static constexpr std::size_t kAppendGroupChunks = 64;
  static constexpr std::size_t kChunkMergeBelow = B / 8;
  static constexpr std::size_t kGroupMergeBelow = 16;
  static constexpr std::size_t kGroupMergeMax = 64;

  struct IdEntry {
    std::uint64_t id;
    [[no_unique_address]] V value;
  };
  using Chunk = std::vector<IdEntry>;
  struct ChunkSlot {
    std::uint64_t max_id;
    CowPtr<Chunk> chunk;
  };
  using Group = std::vector<ChunkSlot>;
  struct GroupSlot {
    std::uint64_t max_id;
    CowPtr<Group> group;
  };
  using Root = std::vector<GroupSlot>;
  enum class Shape : std::uint8_t { Empty, Flat, Tree };

  CowIdMap() = default;

  std::uint64_t len() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  Shape shape() const noexcept { return flat_ ? Shape::Flat : root_ ? Shape::Tree : Shape::Empty; }
  // The directory of a Tree (null otherwise), for inspection.
  const Root* root() const noexcept { return root_.get(); }

  const V* get(std::uint64_t id) const noexcept {
    const Chunk* c = nullptr;
    if (flat_) {
      c = flat_.get();
    } else if (root_) {
      auto [g, k] = locate(*root_, id);
      c = (*(*root_)[g].group)[k].chunk.get();
    } else {
      return nullptr;
    }
    auto it = search(*c, id);
    return it != c->end() && it->id == id ? &it->value : nullptr;
  }
  bool contains(std::uint64_t id) const noexcept { return get(id) != nullptr; }

  // Adds (id, value), or replaces the value of a present id; true when the id
  // is new.
  bool insert(std::uint64_t id, V value) {
    if (len_ == 0) {
      flat_ = CowPtr<Chunk>::make(Chunk{IdEntry{id, std::move(value)}});
      len_ = 1;
      return true;
    }
    if (flat_) {
      const Chunk& c = *flat_;
      check_invariant(!c.empty(), "non-empty table");
      auto it = search(c, id);
      std::size_t pos = static_cast<std::size_t>(it - c.begin());
      if (it != c.end() && it->id == id) {
        flat_.make_mut()[pos].value = std::move(value);
        return false;
      }
      if (c.size() < B) {
        Chunk& m = flat_.make_mut_growing(1);
        m.insert(m.begin() + static_cast<std::ptrdiff_t>(pos), IdEntry{id, std::move(value)});
        ++len_;
        return true;
      }
      // The Flat becomes the only chunk of the only group of a Tree.
      std::uint64_t max = c.back().id;
      Group g;
      g.push_back(ChunkSlot{max, std::move(flat_)});
      Root r;
      r.push_back(GroupSlot{max, CowPtr<Group>::make(std::move(g))});
      root_ = CowPtr<Root>::make(std::move(r));
    }
    return tree_insert(id, std::move(value));
  }

  // Removes id; false (and nothing copied) when absent.
  bool remove(std::uint64_t id) {
    if (!contains(id)) return false;
    if (flat_) {
      Chunk& c = flat_.make_mut();
      c.erase(search(c, id));
      if (--len_ == 0) flat_.reset();
      return true;
    }
    auto [gi, ci] = locate(*root_, id);
    Root& r = root_.make_mut();
    Group& g = r[gi].group.make_mut();
    Chunk& c = g[ci].chunk.make_mut();
    c.erase(search(c, id));
    if (c.empty()) {
      g.erase(g.begin() + static_cast<std::ptrdiff_t>(ci));
    } else {
      g[ci].max_id = c.back().id;
      if (c.size() < kChunkMergeBelow) {
        if (ci + 1 < g.size() && c.size() + g[ci + 1].chunk->size() <= B) {
          merge_next(g, ci);
        } else if (ci > 0 && g[ci - 1].chunk->size() + c.size() <= B) {
          merge_next(g, ci - 1);
        }
      }
    }
    if (g.empty()) {
      r.erase(r.begin() + static_cast<std::ptrdiff_t>(gi));
    } else {
      r[gi].max_id = g.back().max_id;
      if (g.size() < kGroupMergeBelow) {
        if (gi + 1 < r.size() && g.size() + r[gi + 1].group->size() <= kGroupMergeMax) {
          merge_next(r, gi);
        } else if (gi > 0 && r[gi - 1].group->size() + g.size() <= kGroupMergeMax) {
          merge_next(r, gi - 1);
        }
      }
    }
    if (--len_ == 0) root_.reset();
    return true;
  }

  // Calls f(span of entries) for every run of entries, ascending.
  template <class F>
  void for_each_chunk(F&& f) const {
    if (flat_) {
      f(std::span<const IdEntry>(*flat_));
    } else if (root_) {
      for (const GroupSlot& g : *root_) {
        for (const ChunkSlot& c : *g.group) f(std::span<const IdEntry>(*c.chunk));
      }
    }
  }
  // Calls f(id, value) for every entry, ascending.
  template <class F>
  void for_each(F&& f) const {
    for_each_chunk([&](std::span<const IdEntry> es) {
      for (const IdEntry& e : es) f(e.id, e.value);
    });
  }
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    out.reserve(len_);
    for_each([&](std::uint64_t id, const V&) { out.push_back(id); });
    return out;
  }

  // Ascending iteration over the entries; the map must outlive it and stay
  // unchanged meanwhile.
  class Iter {
   public:
    using value_type = IdEntry;
    using difference_type = std::ptrdiff_t;

    Iter() = default;
    const IdEntry& operator*() const noexcept { return *cur_; }
    const IdEntry* operator->() const noexcept { return cur_; }
    Iter& operator++() noexcept {
      if (++cur_ == end_) next_chunk();
      return *this;
    }
    void operator++(int) noexcept { ++*this; }
    bool operator==(std::default_sentinel_t) const noexcept { return cur_ == nullptr; }

   private:
    friend class CowIdMap;
    explicit Iter(const CowIdMap& m) noexcept {
      if (m.flat_) {
        cur_ = m.flat_->data();
        end_ = cur_ + m.flat_->size();
      } else if (m.root_) {
        root_ = m.root_.get();
        load();
      }
    }
    void load() noexcept {
      const Chunk& c = *(*(*root_)[g_].group)[c_].chunk;
      cur_ = c.data();
      end_ = c.data() + c.size();
    }
    void next_chunk() noexcept {
      if (root_) {
        if (++c_ == (*root_)[g_].group->size()) {
          c_ = 0;
          ++g_;
        }
        if (g_ < root_->size()) {
          load();
          return;
        }
      }
      cur_ = end_ = nullptr;
    }
    const Root* root_ = nullptr;
    std::size_t g_ = 0;
    std::size_t c_ = 0;
    const IdEntry* cur_ = nullptr;
    const IdEntry* end_ = nullptr;
  };
  Iter begin() const noexcept { return len_ == 0 ? Iter() : Iter(*this); }
  std::default_sentinel_t end() const noexcept { return {}; }

 private:
  static auto search(const Chunk& c, std::uint64_t id) noexcept {
    return std::lower_bound(c.begin(), c.end(), id, [](const IdEntry& e, std::uint64_t x) { return e.id < x; });
  }
  static auto search(Chunk& c, std::uint64_t id) noexcept {
    return std::lower_bound(c.begin(), c.end(), id, [](const IdEntry& e, std::uint64_t x) { return e.id < x; });
  }
  // First slot whose max id is >= id, clamped to the last.
  template <class Slots>
  static std::size_t first_at_or_above(const Slots& slots, std::uint64_t id) noexcept {
    auto it = std::lower_bound(slots.begin(), slots.end(), id,
                               [](const auto& s, std::uint64_t x) { return s.max_id < x; });
    std::size_t i = static_cast<std::size_t>(it - slots.begin());
    return i == slots.size() ? slots.size() - 1 : i;
  }
  static std::pair<std::size_t, std::size_t> locate(const Root& r, std::uint64_t id) {
    check_invariant(!r.empty(), "non-empty root");
    std::size_t g = first_at_or_above(r, id);
    const Group& grp = *r[g].group;
    check_invariant(!grp.empty(), "non-empty group");
    return {g, first_at_or_above(grp, id)};
  }

  bool tree_insert(std::uint64_t id, V value) {
    const Root& r = *root_;
    check_invariant(!r.empty(), "non-empty root");
    if (id > r.back().max_id) {
      const Group& g = *r.back().group;
      check_invariant(!g.empty(), "non-empty group");
      const Chunk& c = *g.back().chunk;
      check_invariant(!c.empty(), "non-empty chunk");
      Root& rm = root_.make_mut_growing(1);
      if (g.size() < kAppendGroupChunks || c.size() < B) {
        rm.back().max_id = id;
        Group& gm = rm.back().group.make_mut_growing(1);
        if (gm.back().chunk->size() < B) {
          gm.back().max_id = id;
          gm.back().chunk.make_mut_growing(1).push_back(IdEntry{id, std::move(value)});
        } else {
          gm.push_back(ChunkSlot{id, CowPtr<Chunk>::make(Chunk{IdEntry{id, std::move(value)}})});
        }
      } else {
        Group fresh;
        fresh.push_back(ChunkSlot{id, CowPtr<Chunk>::make(Chunk{IdEntry{id, std::move(value)}})});
        rm.push_back(GroupSlot{id, CowPtr<Group>::make(std::move(fresh))});
      }
      ++len_;
      return true;
    }
    auto [gi, ci] = locate(r, id);
    const Chunk& probe = *(*r[gi].group)[ci].chunk;
    auto pit = search(probe, id);
    std::size_t pos = static_cast<std::size_t>(pit - probe.begin());
    bool present = pit != probe.end() && pit->id == id;
    Root& rm = root_.make_mut();
    Group& g = rm[gi].group.make_mut();
    Chunk& c = g[ci].chunk.make_mut_growing(present ? 0 : 1);
    if (present) {
      c[pos].value = std::move(value);
      return false;
    }
    c.insert(c.begin() + static_cast<std::ptrdiff_t>(pos), IdEntry{id, std::move(value)});
    ++len_;
    if (c.size() > kChunkMax) {
      std::uint64_t old_max = g[ci].max_id;
      Chunk moved(std::make_move_iterator(c.begin() + static_cast<std::ptrdiff_t>(B)), std::make_move_iterator(c.end()));
      c.erase(c.begin() + static_cast<std::ptrdiff_t>(B), c.end());
      g[ci].max_id = c.back().id;
      g.insert(g.begin() + static_cast<std::ptrdiff_t>(ci + 1), ChunkSlot{old_max, CowPtr<Chunk>::make(std::move(moved))});
      if (g.size() > kGroupMax) {
        std::uint64_t old_gmax = rm[gi].max_id;
        std::size_t keep = (kGroupMax + 1) / 2;
        Group moved_group(std::make_move_iterator(g.begin() + static_cast<std::ptrdiff_t>(keep)),
                          std::make_move_iterator(g.end()));
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(keep), g.end());
        rm[gi].max_id = g.back().max_id;
        rm.insert(rm.begin() + static_cast<std::ptrdiff_t>(gi + 1),
                  GroupSlot{old_gmax, CowPtr<Group>::make(std::move(moved_group))});
      }
    }
    return true;
  }

  static CowPtr<Chunk>& piece(ChunkSlot& s) noexcept { return s.chunk; }
  static CowPtr<Group>& piece(GroupSlot& s) noexcept { return s.group; }

  // Slot i absorbs slot i + 1 (its contents taken when not shared, else
  // cloned) and keeps the later max id.
  template <class Slots>
  static void merge_next(Slots& slots, std::size_t i) {
    auto& into = piece(slots[i]).make_mut();
    auto later = piece(slots[i + 1]).take();
    into.insert(into.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    slots[i].max_id = slots[i + 1].max_id;
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }

  CowPtr<Chunk> flat_;
  CowPtr<Root> root_;
  std::uint64_t len_ = 0;
};

extern template class CowIdMap<NoValue>;
extern template class CowIdMap<std::uint32_t>;

}  // namespace zelk::store
