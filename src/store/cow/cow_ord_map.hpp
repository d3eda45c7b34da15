// CowOrdMap<K, V>: an ordered copy-on-write map held as sorted runs (parts of
// at most 256 entries) under a two-level directory (groups of at most 128
// parts). Every part and group is keyed in its directory by its lowest key.
//
// Growth splits a part at its 257th entry and a group at its 129th part. An
// insert above every key (the common case: ids and counters ascend) leaves
// the full part behind and starts the next one with the new key alone, so an
// ascending load fills every part to 256 and every group to 128 parts; other
// inserts split 128/129 and 64/65. Removal merges a part left below 64
// entries with a neighbour when the two hold at most 192, and a group left
// below 32 parts when the two hold at most 96 (right neighbour first).
//
// Copying a map copies one pointer and the length. A write makes unique the
// top vector, one group and one part (plus a neighbour it merges with); reads
// never copy, and removing or get_mut of an absent key copies nothing. Keys
// need a strict weak order (operator<); copies may be read concurrently.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "store/cow/cow_ptr.hpp"
#include "util/internal_error.hpp"

namespace zelk::store {

enum class BoundKind : std::uint8_t { Included, Excluded, Unbounded };

// One side of a range. Refers to the caller's key, which must stay alive for
// the range() call (not for the iteration).
template <class K>
struct Bound {
  BoundKind kind = BoundKind::Unbounded;
  const K* key = nullptr;

  static Bound included(const K& k) noexcept { return {BoundKind::Included, &k}; }
  static Bound excluded(const K& k) noexcept { return {BoundKind::Excluded, &k}; }
  static Bound unbounded() noexcept { return {}; }
  bool bounded() const noexcept { return kind != BoundKind::Unbounded; }
};

template <class K, class V>
class CowOrdMap {
 public:
  static constexpr std::size_t kPartMax = 256;
  static constexpr std::size_t kGroupMax = 128;
  static constexpr std::size_t kPartMergeBelow = 64;
  static constexpr std::size_t kPartMergeMax = 192;
  static constexpr std::size_t kGroupMergeBelow = 32;
  static constexpr std::size_t kGroupMergeMax = 96;

  using value_type = std::pair<K, V>;
  struct SortedPart {
    std::vector<value_type> entries;  // strictly ascending keys, never empty in a map
  };
  struct PartSlot {
    K key;  // lowest key of the part
    CowPtr<SortedPart> part;
  };
  using Group = std::vector<PartSlot>;
  struct GroupSlot {
    K key;  // lowest key of the group
    CowPtr<Group> group;
  };
  using Groups = std::vector<GroupSlot>;

  CowOrdMap() = default;

  std::uint64_t len() const noexcept { return len_; }
  bool empty() const noexcept { return len_ == 0; }
  // The directory, for inspection; null for a map that never held a key.
  const Groups* groups() const noexcept { return groups_.get(); }

  // (group, part) where key is or would be. Requires a non-empty map.
  std::pair<std::size_t, std::size_t> locate(const K& key) const noexcept {
    const Groups& gs = *groups_;
    std::size_t g = slot_at_or_below(gs, key);
    return {g, slot_at_or_below(*gs[g].group, key)};
  }

  const V* get(const K& key) const noexcept {
    if (len_ == 0) return nullptr;
    auto [g, p] = locate(key);
    const std::vector<value_type>& es = (*(*groups_)[g].group)[p].part->entries;
    auto it = lower(es, key);
    if (it == es.end() || key < it->first) return nullptr;
    return &it->second;
  }
  bool contains(const K& key) const noexcept { return get(key) != nullptr; }
  // get() by a key of another type that orders against K both ways (a text
  // against a name), so a lookup need not make a K.
  template <class Q>
  const V* find(const Q& key) const noexcept {
    if (len_ == 0) return nullptr;
    const Groups& gs = *groups_;
    const Group& grp = *gs[slot_at_or_below(gs, key)].group;
    const std::vector<value_type>& es = grp[slot_at_or_below(grp, key)].part->entries;
    auto it = std::lower_bound(es.begin(), es.end(), key, [](const value_type& e, const Q& k) { return e.first < k; });
    if (it == es.end() || key < it->first) return nullptr;
    return &it->second;
  }

  // The value for writing; on a hit the top vector, the group and the part
  // are made unique. A miss copies nothing.
  V* get_mut(const K& key) {
    if (len_ == 0) return nullptr;
    Spot s = find_spot(key);
    if (!s.found) return nullptr;
    return &unique_part(s.g, s.p).entries[s.i].second;
  }

  // The value under key, inserting make() first when the key is absent.
  template <class Make>
  V& find_or_insert_with(K key, Make&& make) {
    // Where the key is or would go: a key above the last one (ascending
    // loads) goes to the end of the last part without a search; any other
    // key is searched once, and a hit is returned from that search.
    std::size_t g = 0;
    std::size_t p = 0;
    std::size_t pos = 0;
    if (len_ != 0 && groups_ && !groups_->empty()) {
      const Group& last_group = *groups_->back().group;
      const std::vector<value_type>& last = last_group.back().part->entries;
      if (!last.empty() && last.back().first < key) {
        g = groups_->size() - 1;
        p = last_group.size() - 1;
        pos = last.size();
      } else {
        Spot s = find_spot(key);
        if (s.found) return unique_part(s.g, s.p).entries[s.i].second;
        g = s.g;
        p = s.p;
        pos = s.i;
      }
    }
    ++len_;
    if (!groups_ || groups_->empty()) {
      SortedPart sp;
      sp.entries.emplace_back(key, make());
      Group grp;
      grp.push_back(PartSlot{key, CowPtr<SortedPart>::make(std::move(sp))});
      Groups gs;
      gs.push_back(GroupSlot{key, CowPtr<Group>::make(std::move(grp))});
      groups_ = CowPtr<Groups>::make(std::move(gs));
      return unique_part(0, 0).entries[0].second;
    }
    Groups& gs = groups_.make_mut();
    if (key < gs[g].key) gs[g].key = key;
    Group& grp = gs[g].group.make_mut();
    if (key < grp[p].key) grp[p].key = key;
    check_invariant(!grp.empty(), "non-empty");
    bool appending = g + 1 == gs.size() && p + 1 == grp.size() && !grp[p].part->entries.empty() &&
                     grp[p].part->entries.back().first < key;
    std::vector<value_type>& es = grp[p].part.make_mut_with([](const SortedPart& sp) {
      SortedPart copy;
      copy.entries.reserve(sp.entries.size() + 1);
      copy.entries.assign(sp.entries.begin(), sp.entries.end());
      return copy;
    }).entries;
    // The copy of a shared part holds the same entries, so pos stands.
    check_invariant(pos <= es.size(), "insert position");
    if (pos == es.size()) {
      es.emplace_back(std::move(key), make());
    } else {
      es.emplace(es.begin() + static_cast<std::ptrdiff_t>(pos), std::move(key), make());
    }
    if (es.size() <= kPartMax) return es[pos].second;

    // Split the part: entries below the split key stay.
    std::size_t cut = appending ? es.size() - 1 : es.size() / 2;
    SortedPart right;
    right.entries.assign(std::make_move_iterator(es.begin() + static_cast<std::ptrdiff_t>(cut)),
                         std::make_move_iterator(es.end()));
    es.erase(es.begin() + static_cast<std::ptrdiff_t>(cut), es.end());
    es.shrink_to_fit();
    std::size_t part_index = p;
    if (pos >= cut) {
      part_index = p + 1;
      pos -= cut;
    }
    K right_key = right.entries.front().first;
    std::size_t parts_before = grp.size();
    grp.insert(grp.begin() + static_cast<std::ptrdiff_t>(p + 1),
               PartSlot{std::move(right_key), CowPtr<SortedPart>::make(std::move(right))});
    std::size_t group_index = g;
    if (parts_before >= kGroupMax) {
      // Split the group (now kGroupMax + 1 parts).
      std::size_t keep = appending ? kGroupMax : (kGroupMax + 1) / 2;
      Group moved(std::make_move_iterator(grp.begin() + static_cast<std::ptrdiff_t>(keep)),
                  std::make_move_iterator(grp.end()));
      grp.erase(grp.begin() + static_cast<std::ptrdiff_t>(keep), grp.end());
      K group_key = moved.front().key;
      gs.insert(gs.begin() + static_cast<std::ptrdiff_t>(g + 1),
                GroupSlot{std::move(group_key), CowPtr<Group>::make(std::move(moved))});
      if (part_index >= keep) {
        group_index = g + 1;
        part_index -= keep;
      }
    }
    // Every piece on the way is unique now, so make_mut copies nothing.
    return unique_part(group_index, part_index).entries[pos].second;
  }

  // The greatest key, or null for an empty map.
  const K* last_key() const noexcept {
    if (len_ == 0) return nullptr;
    return &groups_->back().group->back().part->entries.back().first;
  }

  // Appends `count` entries above every key, which `fill(entries, n)` gives
  // in key order: each call appends the next n entries (n >= 1) to the end
  // of `entries`, their keys strictly ascending and above every key before
  // them. The map ends exactly as inserting the entries one by one in that
  // order leaves it: the last part is filled to kPartMax, then whole parts
  // of kPartMax entries follow, and groups fill to kGroupMax parts. As for
  // one insert, the top vector, the last group and the last part are made
  // unique (a shared part is copied once, with room for what it takes);
  // every other piece is new. A map being filled must not be read.
  template <class Fill>
  void append_ascending(std::size_t count, Fill&& fill) {
    if (count == 0) return;
    if (len_ == 0) {
      // An empty map (never filled, or emptied by removal): its first part
      // starts the directory, as the first insert does.
      const std::size_t n = std::min(count, kPartMax);
      SortedPart sp;
      sp.entries.reserve(n);
      fill(sp.entries, n);
      K part_key = sp.entries.front().first;
      Group grp;
      grp.push_back(PartSlot{part_key, CowPtr<SortedPart>::make(std::move(sp))});
      Groups gs;
      gs.push_back(GroupSlot{std::move(part_key), CowPtr<Group>::make(std::move(grp))});
      groups_ = CowPtr<Groups>::make(std::move(gs));
      len_ = n;
      count -= n;
      if (count == 0) return;
    }
    Groups& gs = groups_.make_mut();
    Group* grp = &gs.back().group.make_mut();
    {
      // The last part takes what it has room for.
      const std::size_t held = grp->back().part->entries.size();
      const std::size_t n = std::min(count, kPartMax - std::min(held, kPartMax));
      if (n != 0) {
        std::vector<value_type>& es = grp->back().part.make_mut_with([n](const SortedPart& sp) {
          SortedPart copy;
          copy.entries.reserve(sp.entries.size() + n);
          copy.entries.assign(sp.entries.begin(), sp.entries.end());
          return copy;
        }).entries;
        es.reserve(es.size() + n);
        fill(es, n);
        len_ += n;
        count -= n;
      }
    }
    while (count != 0) {
      const std::size_t n = std::min(count, kPartMax);
      SortedPart sp;
      sp.entries.reserve(n);
      fill(sp.entries, n);
      K part_key = sp.entries.front().first;
      if (grp->size() >= kGroupMax) {
        Group next;
        next.reserve(std::min(kGroupMax, (count + kPartMax - 1) / kPartMax));
        gs.push_back(GroupSlot{part_key, CowPtr<Group>::make(std::move(next))});
        grp = &gs.back().group.make_mut();
      }
      grp->push_back(PartSlot{std::move(part_key), CowPtr<SortedPart>::make(std::move(sp))});
      len_ += n;
      count -= n;
    }
  }

  // Inserts or replaces; true when the key is new.
  bool insert(K key, V value) {
    bool added = false;
    V& slot = find_or_insert_with(std::move(key), [&] {
      added = true;
      return std::move(value);
    });
    if (!added) slot = std::move(value);
    return added;
  }

  std::optional<V> remove(const K& key) {
    if (!get(key)) return std::nullopt;
    auto [g, p] = locate(key);
    --len_;
    Groups& gs = groups_.make_mut();
    Group& grp = gs[g].group.make_mut();
    std::vector<value_type>& es = grp[p].part.make_mut().entries;
    auto it = lower(es, key);
    check_invariant(it != es.end() && !(key < it->first), "present");
    V out = std::move(it->second);
    es.erase(it);

    if (es.empty()) {
      grp.erase(grp.begin() + static_cast<std::ptrdiff_t>(p));
    } else if (es.size() < kPartMergeBelow) {
      if (p + 1 < grp.size() && es.size() + grp[p + 1].part->entries.size() <= kPartMergeMax) {
        merge_parts(grp, p);
      } else if (p > 0 && grp[p - 1].part->entries.size() + es.size() <= kPartMergeMax) {
        merge_parts(grp, p - 1);
      }
    }
    if (grp.empty()) {
      gs.erase(gs.begin() + static_cast<std::ptrdiff_t>(g));
      return out;
    }
    PartSlot& covering = grp[slot_at_or_below(grp, key)];
    check_invariant(!covering.part->entries.empty(), "non-empty");
    covering.key = covering.part->entries.front().first;

    if (grp.size() < kGroupMergeBelow) {
      if (g + 1 < gs.size() && grp.size() + gs[g + 1].group->size() <= kGroupMergeMax) {
        merge_groups(gs, g);
      } else if (g > 0 && gs[g - 1].group->size() + grp.size() <= kGroupMergeMax) {
        merge_groups(gs, g - 1);
      }
    }
    GroupSlot& cg = gs[slot_at_or_below(gs, key)];
    cg.key = cg.group->front().key;
    return out;
  }

  // ---- Ranges ------------------------------------------------------------

  // Ascending iteration over the entries between two bounds. The range pins
  // the map version it was taken from: later writes to the map do not show.
  class Range {
   public:
    class Iter {
     public:
      using value_type = CowOrdMap::value_type;
      using difference_type = std::ptrdiff_t;

      Iter() = default;
      const value_type& operator*() const noexcept { return *cur_; }
      const value_type* operator->() const noexcept { return cur_; }
      Iter& operator++() noexcept {
        ++cur_;
        settle();
        return *this;
      }
      void operator++(int) noexcept { ++*this; }
      bool operator==(std::default_sentinel_t) const noexcept { return cur_ == nullptr; }

     private:
      friend class Range;
      Iter(const Range* r) noexcept : r_(r), g_(r->g0_), p_(r->p0_) {
        if (r->empty_) return;
        load(r->e0_);
        settle();
      }
      const std::vector<value_type>& part() const noexcept {
        return (*(*r_->groups_)[g_].group)[p_].part->entries;
      }
      void load(std::size_t from) noexcept {
        const std::vector<value_type>& es = part();
        bool last = g_ == r_->g1_ && p_ == r_->p1_;
        cur_ = es.data() + from;
        end_ = es.data() + (last ? r_->e1_ : es.size());
        if (last && from > r_->e1_) end_ = cur_;
      }
      // Moves to the next part while the current one is used up.
      void settle() noexcept {
        while (cur_ == end_) {
          if (g_ == r_->g1_ && p_ == r_->p1_) {
            cur_ = end_ = nullptr;
            return;
          }
          if (++p_ == (*r_->groups_)[g_].group->size()) {
            p_ = 0;
            ++g_;
          }
          load(0);
        }
      }
      const Range* r_ = nullptr;
      std::size_t g_ = 0;
      std::size_t p_ = 0;
      const value_type* cur_ = nullptr;
      const value_type* end_ = nullptr;
    };

    Iter begin() const noexcept { return empty_ ? Iter() : Iter(this); }
    std::default_sentinel_t end() const noexcept { return {}; }

   private:
    friend class CowOrdMap;
    Range() = default;
    CowPtr<Groups> groups_;
    bool empty_ = true;
    std::size_t g0_ = 0, p0_ = 0, e0_ = 0;  // first entry
    std::size_t g1_ = 0, p1_ = 0, e1_ = 0;  // last part visited, entries before e1_
  };

  Range range(Bound<K> lower_bound, Bound<K> upper_bound) const {
    Range r;
    if (len_ == 0 || range_is_empty(lower_bound, upper_bound)) return r;
    const Groups& gs = *groups_;
    if (lower_bound.bounded()) {
      std::tie(r.g0_, r.p0_) = locate(*lower_bound.key);
      const std::vector<value_type>& es = (*gs[r.g0_].group)[r.p0_].part->entries;
      auto it = lower_bound.kind == BoundKind::Included ? lower(es, *lower_bound.key) : upper(es, *lower_bound.key);
      r.e0_ = static_cast<std::size_t>(it - es.begin());
    }
    if (upper_bound.bounded()) {
      std::tie(r.g1_, r.p1_) = locate(*upper_bound.key);
      const std::vector<value_type>& es = (*gs[r.g1_].group)[r.p1_].part->entries;
      auto it = upper_bound.kind == BoundKind::Included ? upper(es, *upper_bound.key) : lower(es, *upper_bound.key);
      r.e1_ = static_cast<std::size_t>(it - es.begin());
    } else {
      r.g1_ = gs.size() - 1;
      r.p1_ = gs.back().group->size() - 1;
      r.e1_ = gs.back().group->back().part->entries.size();
    }
    if (r.g0_ > r.g1_ || (r.g0_ == r.g1_ && r.p0_ > r.p1_)) return r;
    r.groups_ = groups_;
    r.empty_ = false;
    return r;
  }
  Range all() const { return range(Bound<K>::unbounded(), Bound<K>::unbounded()); }

  std::vector<K> keys() const {
    std::vector<K> out;
    out.reserve(len_);
    for (const value_type& e : all()) out.push_back(e.first);
    return out;
  }

 private:
  // Where a key is or would be: its group, part and index in the part.
  struct Spot {
    std::size_t g;
    std::size_t p;
    std::size_t i;
    bool found;
  };
  // Requires a non-empty map.
  Spot find_spot(const K& key) const noexcept {
    auto [g, p] = locate(key);
    const std::vector<value_type>& es = (*(*groups_)[g].group)[p].part->entries;
    auto it = lower(es, key);
    return {g, p, static_cast<std::size_t>(it - es.begin()), it != es.end() && !(key < it->first)};
  }

  static auto lower(const std::vector<value_type>& es, const K& key) noexcept {
    return std::lower_bound(es.begin(), es.end(), key, [](const value_type& e, const K& k) { return e.first < k; });
  }
  static auto lower(std::vector<value_type>& es, const K& key) noexcept {
    return std::lower_bound(es.begin(), es.end(), key, [](const value_type& e, const K& k) { return e.first < k; });
  }
  static auto upper(const std::vector<value_type>& es, const K& key) noexcept {
    return std::upper_bound(es.begin(), es.end(), key, [](const K& k, const value_type& e) { return k < e.first; });
  }
  // Index of the last slot whose key is <= key, or 0 when there is none.
  template <class Slots, class Q>
  static std::size_t slot_at_or_below(const Slots& slots, const Q& key) noexcept {
    auto it = std::upper_bound(slots.begin(), slots.end(), key,
                               [](const Q& k, const auto& slot) { return k < slot.key; });
    return it == slots.begin() ? 0 : static_cast<std::size_t>(it - slots.begin()) - 1;
  }

  static bool range_is_empty(const Bound<K>& lo, const Bound<K>& hi) noexcept {
    if (!lo.bounded() || !hi.bounded()) return false;
    const K& a = *lo.key;
    const K& b = *hi.key;
    if (lo.kind == BoundKind::Included && hi.kind == BoundKind::Included) return b < a;
    return !(a < b);  // an Excluded side with lower >= upper
  }

  SortedPart& unique_part(std::size_t g, std::size_t p) {
    Groups& gs = groups_.make_mut();
    Group& grp = gs[g].group.make_mut();
    return grp[p].part.make_mut();
  }

  // Part i absorbs part i + 1 (taken when not shared, else cloned).
  static void merge_parts(Group& grp, std::size_t i) {
    std::vector<value_type>& into = grp[i].part.make_mut().entries;
    std::vector<value_type> later = grp[i + 1].part.take().entries;
    into.insert(into.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    grp.erase(grp.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }
  // Group i absorbs group i + 1.
  static void merge_groups(Groups& gs, std::size_t i) {
    Group& into = gs[i].group.make_mut();
    Group later = gs[i + 1].group.take();
    into.insert(into.end(), std::make_move_iterator(later.begin()), std::make_move_iterator(later.end()));
    gs.erase(gs.begin() + static_cast<std::ptrdiff_t>(i + 1));
  }

  CowPtr<Groups> groups_;
  std::uint64_t len_ = 0;
};

}  // namespace zelk::store
