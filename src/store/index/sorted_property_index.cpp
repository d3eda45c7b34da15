#include "store/index/sorted_property_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

using Key = PropertyIndexKey;
using TemporalKey = PropertyIndexKey::TemporalKey;

constexpr std::int32_t kMinOffset = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxOffset = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMinInt = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Past this magnitude not every integer is a double, so conversions between
// the two kinds are widened by one step.
constexpr double kExactIntegers = 0x1p53;
constexpr double kTwo63 = 0x1p63;

Key temporal_bound(TemporalKind kind, Int128 instant, std::int32_t offset) {
  return Key::of_temporal(TemporalKey::make(kind, instant, offset, 0));
}

bool is_number(const PropertyValue& v) noexcept {
  return v.kind() == PropertyValue::Kind::Int || v.kind() == PropertyValue::Kind::Float;
}

// The least Int that may compare at or above f as a double; none when no
// Int can.
std::optional<std::int64_t> int_at_or_above(double f) {
  if (std::fabs(f) >= kExactIntegers) f = std::nextafter(f, -kInf);
  if (f <= -kTwo63) return kMinInt;
  if (f >= kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(std::ceil(f));
}

// The greatest Int that may compare at or below f as a double; none when no
// Int can.
std::optional<std::int64_t> int_at_or_below(double f) {
  if (std::fabs(f) >= kExactIntegers) f = std::nextafter(f, kInf);
  if (f >= kTwo63) return kMaxInt;
  if (f < -kTwo63) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(f));
}

// A double at or below (above) every double an Int converts to or compares
// equal with.
double float_at_or_below(std::int64_t i) {
  auto d = static_cast<double>(i);
  return (d >= kExactIntegers || d <= -kExactIntegers) ? std::nextafter(d, -kInf) : d;
}
double float_at_or_above(std::int64_t i) {
  auto d = static_cast<double>(i);
  return (d >= kExactIntegers || d <= -kExactIntegers) ? std::nextafter(d, kInf) : d;
}

// True when the Int converts to a double that no other Int converts to.
bool exact_as_double(std::int64_t i) noexcept {
  constexpr auto kLimit = static_cast<std::int64_t>(kExactIntegers);
  return i > -kLimit && i < kLimit;
}

// The stretch of Int keys that may compare inside the numeric bounds. Ints
// are compared with each other as doubles too, so an Int bound of 2^53 or
// more in magnitude takes in the neighbours that convert to the same double.
std::optional<KeyInterval> int_stretch(const PropertyValue* lower, const PropertyValue* upper) {
  std::optional<std::int64_t> lo = kMinInt;
  std::optional<std::int64_t> hi = kMaxInt;
  if (lower) {
    const std::int64_t* i = lower->get_if<std::int64_t>();
    lo = i && exact_as_double(*i) ? std::optional<std::int64_t>(*i)
                                  : int_at_or_above(i ? static_cast<double>(*i) : *lower->get_if<double>());
  }
  if (upper) {
    const std::int64_t* i = upper->get_if<std::int64_t>();
    hi = i && exact_as_double(*i) ? std::optional<std::int64_t>(*i)
                                  : int_at_or_below(i ? static_cast<double>(*i) : *upper->get_if<double>());
  }
  if (!lo || !hi || *lo > *hi) return std::nullopt;
  return KeyInterval{KeyBound::included(Key::of_int(*lo)), KeyBound::included(Key::of_int(*hi))};
}

// The stretch of Float keys that may compare inside the numeric bounds.
std::optional<KeyInterval> float_stretch(const PropertyValue* lower, const PropertyValue* upper) {
  double lo = -kInf;
  double hi = kInf;
  if (lower) {
    const double* f = lower->get_if<double>();
    lo = f ? *f : float_at_or_below(*lower->get_if<std::int64_t>());
  }
  if (upper) {
    const double* f = upper->get_if<double>();
    hi = f ? *f : float_at_or_above(*upper->get_if<std::int64_t>());
  }
  if (!(lo <= hi)) return std::nullopt;
  return KeyInterval{KeyBound::included(Key::of_float(lo)), KeyBound::included(Key::of_float(hi))};
}

// Lower bounds by where they start (Unbounded first); upper bounds by
// where they end (Unbounded last).
std::strong_ordering compare_lower(const KeyBound& a, const KeyBound& b) {
  if (!a.bounded() || !b.bounded()) return a.bounded() <=> b.bounded();
  if (auto c = a.key <=> b.key; c != 0) return c;
  return (a.kind == BoundKind::Excluded) <=> (b.kind == BoundKind::Excluded);
}
std::strong_ordering compare_upper(const KeyBound& a, const KeyBound& b) {
  if (!a.bounded() || !b.bounded()) return !a.bounded() <=> !b.bounded();
  if (auto c = a.key <=> b.key; c != 0) return c;
  return (a.kind == BoundKind::Included) <=> (b.kind == BoundKind::Included);
}

// True when an interval ending at `upper` and one starting at `lower` (not
// before the first's start) overlap or meet, so that their union is one
// interval.
bool joins(const KeyBound& upper, const KeyBound& lower) {
  if (!upper.bounded() || !lower.bounded()) return true;
  auto c = lower.key <=> upper.key;
  return c < 0 || (c == 0 && (lower.kind == BoundKind::Included || upper.kind == BoundKind::Included));
}

// Sorts and merges intervals into disjoint ones, dropping empty ones.
std::vector<KeyInterval> normalized(std::vector<KeyInterval> intervals) {
  std::erase_if(intervals, [](const KeyInterval& iv) { return iv.empty(); });
  std::sort(intervals.begin(), intervals.end(),
            [](const KeyInterval& a, const KeyInterval& b) { return compare_lower(a.lower, b.lower) < 0; });
  std::vector<KeyInterval> out;
  for (KeyInterval& iv : intervals) {
    if (!out.empty() && joins(out.back().upper, iv.lower)) {
      if (compare_upper(iv.upper, out.back().upper) > 0) out.back().upper = std::move(iv.upper);
    } else {
      out.push_back(std::move(iv));
    }
  }
  return out;
}

bool below_lower(const Key& key, const KeyBound& lower) {
  switch (lower.kind) {
    case BoundKind::Unbounded: return false;
    case BoundKind::Included: return key < lower.key;
    case BoundKind::Excluded: return key <= lower.key;
  }
  return false;
}

// Calls f(entry) on the interval's entries from the last to the first while
// f answers true.
template <class F>
void walk_descending(const RangeEntries& map, const KeyInterval& iv, F&& f) {
  if (map.empty() || iv.empty()) return;
  const RangeEntries::Groups& gs = *map.groups();
  auto part = [&](std::size_t g, std::size_t p) -> const std::vector<RangeEntries::value_type>& {
    return (*(*gs[g].group)[p].part).entries;
  };
  std::size_t g = 0, p = 0, e = 0;  // e: one past the next entry to visit in part (g, p)
  if (iv.upper.bounded()) {
    std::tie(g, p) = map.locate(iv.upper.key);
    const auto& es = part(g, p);
    auto by_key = [](const RangeEntries::value_type& entry, const Key& k) { return entry.first < k; };
    auto it = iv.upper.kind == BoundKind::Included
                  ? std::upper_bound(es.begin(), es.end(), iv.upper.key,
                                     [](const Key& k, const RangeEntries::value_type& entry) { return k < entry.first; })
                  : std::lower_bound(es.begin(), es.end(), iv.upper.key, by_key);
    e = static_cast<std::size_t>(it - es.begin());
  } else {
    g = gs.size() - 1;
    p = gs[g].group->size() - 1;
    e = part(g, p).size();
  }
  while (true) {
    const auto& es = part(g, p);
    while (e > 0) {
      const RangeEntries::value_type& entry = es[--e];
      if (below_lower(entry.first, iv.lower) || !f(entry)) return;
    }
    if (p > 0) {
      --p;
    } else if (g > 0) {
      --g;
      p = gs[g].group->size() - 1;
    } else {
      return;
    }
    e = part(g, p).size();
  }
}

// Appends the ids of one entry to out in scan order, after the cursor id
// when the entry is the cursor's key; false once out holds limit ids.
bool take_ids(std::vector<std::uint64_t>& out, std::size_t limit, const IdSet& ids, bool descending,
              const std::uint64_t* after) {
  IdSetIter it = descending ? (after ? ids.iter_before(*after) : ids.iter_desc())
                            : (after ? ids.iter_after(*after) : ids.iter());
  while (it != std::default_sentinel) {
    if (out.size() == limit) return false;
    out.push_back(*it);
    ++it;
  }
  return out.size() < limit;
}

// Sorts ids ascending and drops repeats. Ids gathered from many keys are
// numerous and bounded by the id counter, so larger lists are ordered by a
// bitmap over their span when it is dense, else by a radix sort over the
// span's bits (11 bits a pass), both linear.
void sort_distinct(std::vector<std::uint64_t>& ids) {
  constexpr std::size_t kComparisonSortMax = 512;
  if (ids.size() <= kComparisonSortMax) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return;
  }
  auto [min_it, max_it] = std::minmax_element(ids.begin(), ids.end());
  const std::uint64_t base = *min_it;
  const std::uint64_t span = *max_it - base;
  if (span / 64 < ids.size()) {
    std::vector<std::uint64_t> bits(span / 64 + 1, 0);
    for (std::uint64_t id : ids) bits[(id - base) / 64] |= std::uint64_t{1} << ((id - base) % 64);
    ids.clear();
    for (std::size_t w = 0; w < bits.size(); ++w) {
      for (std::uint64_t word = bits[w]; word != 0; word &= word - 1) {
        ids.push_back(base + w * 64 + static_cast<std::uint64_t>(std::countr_zero(word)));
      }
    }
    return;
  }
  constexpr unsigned kDigitBits = 11;
  constexpr std::size_t kBuckets = std::size_t{1} << kDigitBits;
  const auto width = static_cast<unsigned>(std::bit_width(span));
  std::vector<std::uint64_t> scratch(ids.size());
  std::vector<std::size_t> counts(kBuckets);
  for (unsigned shift = 0; shift < width; shift += kDigitBits) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::uint64_t id : ids) ++counts[((id - base) >> shift) & (kBuckets - 1)];
    std::size_t at = 0;
    for (std::size_t& c : counts) at += std::exchange(c, at);
    for (std::uint64_t id : ids) scratch[counts[((id - base) >> shift) & (kBuckets - 1)]++] = id;
    ids.swap(scratch);
  }
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Files n (key, id) pairs given in key order, the ids of one key in their
// given order: each key is found or made once and takes all its ids, as
// filing the pairs one by one does. same(i, j) tells whether pairs i and j
// have one key; key_of(i) shows pair i's key and take_key(i) gives it (once,
// after every other use of pair i's key); id_of(i) gives its id. Keys at or below the greatest key
// held are found or made one by one; those above it (a load's new ids,
// usually all of them) are appended together, which ends as making them one
// by one does.
template <class Same, class KeyOf, class TakeKey, class IdOf>
void file_sorted(RangeEntries& map, std::size_t n, Same&& same, KeyOf&& key_of, TakeKey&& take_key, IdOf&& id_of) {
  // The first pair above the greatest key held.
  std::size_t above = 0;
  if (const Key* last = map.last_key()) {
    std::size_t lo = 0;
    std::size_t hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (*last < key_of(mid)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    above = lo;
  }
  auto run_end = [&](std::size_t i, std::size_t end) {
    std::size_t j = i + 1;
    while (j < end && same(j, i)) ++j;
    return j;
  };
  for (std::size_t i = 0; i < above;) {
    const std::size_t j = run_end(i, above);
    const std::uint64_t first_id = id_of(i);
    bool made = false;
    IdSet& ids = map.find_or_insert_with(take_key(i), [&] {
      made = true;
      return IdSet(first_id);
    });
    for (std::size_t k = made ? i + 1 : i; k < j; ++k) ids.insert(id_of(k));
    i = j;
  }
  std::size_t distinct = 0;
  for (std::size_t i = above; i < n; ++i) {
    if (i == above || !same(i, i - 1)) ++distinct;
  }
  std::size_t next = above;
  map.append_ascending(distinct, [&](std::vector<RangeEntries::value_type>& out, std::size_t count) {
    for (; count != 0; --count) {
      const std::size_t j = run_end(next, n);
      IdSet& ids = out.emplace_back(take_key(next), IdSet(id_of(next))).second;
      for (std::size_t k = next + 1; k < j; ++k) ids.insert(id_of(k));
      next = j;
    }
  });
}

}  // namespace

// ---- Entries -----------------------------------------------------------------

void insert_id(RangeEntries& entries, PropertyIndexKey key, std::uint64_t id) {
  if (const IdSet* present = entries.get(key)) {
    if (present->contains(id)) return;
    IdSet* ids = entries.get_mut(key);
    check_invariant(ids != nullptr, "present");
    ids->insert(id);
    return;
  }
  entries.find_or_insert_with(std::move(key), [id] { return IdSet(id); });
}

void remove_id(RangeEntries& entries, const PropertyIndexKey& key, std::uint64_t id) {
  const IdSet* present = entries.get(key);
  if (!present || !present->contains(id)) return;
  IdSet* ids = entries.get_mut(key);
  check_invariant(ids != nullptr, "present");
  if (ids->remove(id)) entries.remove(key);
}

// ---- Bounds ------------------------------------------------------------------

bool KeyInterval::empty() const noexcept {
  if (!lower.bounded() || !upper.bounded()) return false;
  if (lower.kind == BoundKind::Included && upper.kind == BoundKind::Included) return upper.key < lower.key;
  return !(lower.key < upper.key);
}

std::optional<KeyInterval> probe_bounds(const PropertyValue* lower, const PropertyValue* upper) {
  std::optional<Key> lo;
  std::optional<Key> hi;
  if (lower && !(lo = Key::from_value(*lower))) return std::nullopt;
  if (upper && !(hi = Key::from_value(*upper))) return std::nullopt;

  KeyInterval out;
  if (lo) {
    if (lo->is_temporal()) {
      const TemporalKey& t = lo->as_temporal();
      out.lower = KeyBound::included(temporal_bound(t.kind, t.instant(), kMinOffset));
      if (!hi) out.upper = KeyBound::included(temporal_bound(t.kind, kMaxInstant, kMaxOffset));
    } else {
      out.lower = KeyBound::included(std::move(*lo));
    }
  }
  if (hi) {
    if (hi->is_temporal()) {
      const TemporalKey& t = hi->as_temporal();
      out.upper = KeyBound::included(temporal_bound(t.kind, t.instant(), kMaxOffset));
      if (!lower) out.lower = KeyBound::included(temporal_bound(t.kind, kMinInstant, kMinOffset));
    } else {
      out.upper = KeyBound::included(std::move(*hi));
    }
  }
  return out;
}

std::optional<std::vector<KeyInterval>> range_intervals(const PropertyValue* lower, const PropertyValue* upper) {
  std::optional<KeyInterval> probed = probe_bounds(lower, upper);
  if (!probed) return std::nullopt;
  std::vector<KeyInterval> intervals;
  intervals.push_back(std::move(*probed));
  bool numeric = (lower || upper) && (!lower || is_number(*lower)) && (!upper || is_number(*upper));
  if (numeric) {
    if (std::optional<KeyInterval> ints = int_stretch(lower, upper)) intervals.push_back(std::move(*ints));
    if (std::optional<KeyInterval> floats = float_stretch(lower, upper)) intervals.push_back(std::move(*floats));
  }
  return normalized(std::move(intervals));
}

// ---- Scopes ------------------------------------------------------------------

ScopeActivation SortedPropertyIndex::activate_scope(std::string_view label, std::string_view property) {
  if (label.empty()) return ScopeActivation::Refused;
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  if (it == scopes_.end()) {
    it = scopes_.emplace(ScopedPropertyKey{std::string(label), std::string(property)}, SortedScope{}).first;
  }
  std::uint32_t before = it->second.users;
  if (before != std::numeric_limits<std::uint32_t>::max()) ++it->second.users;
  return before == 0 ? ScopeActivation::Created : ScopeActivation::Shared;
}

void SortedPropertyIndex::fill(std::string_view label, std::string_view property,
                               std::span<const RangeEntry> entries) {
  SortedScope* s = scope_mut(label, property);
  if (!s) return;
  for (const RangeEntry& entry : entries) {
    if (std::optional<Key> key = Key::from_value(entry.value)) insert_id(s->entries, std::move(*key), entry.id);
  }
}

bool SortedPropertyIndex::release_scope(std::string_view label, std::string_view property) {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  if (it == scopes_.end()) return false;
  if (it->second.users <= 1) {
    scopes_.erase(it);
    return true;
  }
  --it->second.users;
  return false;
}

void SortedPropertyIndex::update(std::string_view label, std::string_view property, std::uint64_t id,
                                 const PropertyValue* old_value, const PropertyValue* new_value) {
  SortedScope* s = scope_mut(label, property);
  if (!s) return;
  if (old_value) {
    if (std::optional<Key> key = Key::from_value(*old_value)) remove_id(s->entries, *key, id);
  }
  if (new_value) {
    if (std::optional<Key> key = Key::from_value(*new_value)) insert_id(s->entries, std::move(*key), id);
  }
}

void SortedPropertyIndex::insert_all(std::string_view label, std::string_view property,
                                     std::span<const std::pair<std::uint64_t, const PropertyValue*>> entries) {
  SortedScope* s = scope_mut(label, property);
  if (!s) return;
  // Every value an Int (a load by id): the pairs are plain integers, sorted
  // and compared in place, and each key is made only where it is filed.
  std::vector<std::pair<std::int64_t, std::uint64_t>> ints;
  ints.reserve(entries.size());
  for (const auto& [id, value] : entries) {
    const std::int64_t* i = value->get_if<std::int64_t>();
    if (i == nullptr) break;
    ints.emplace_back(*i, id);
  }
  if (ints.size() == entries.size()) {
    auto by_key = [](const std::pair<std::int64_t, std::uint64_t>& a, const std::pair<std::int64_t, std::uint64_t>& b) {
      return a.first < b.first;
    };
    if (!std::ranges::is_sorted(ints, by_key)) std::ranges::stable_sort(ints, by_key);
    file_sorted(
        s->entries, ints.size(), [&](std::size_t i, std::size_t j) { return ints[i].first == ints[j].first; },
        [&](std::size_t i) { return Key::of_int(ints[i].first); }, [&](std::size_t i) { return Key::of_int(ints[i].first); },
        [&](std::size_t i) { return ints[i].second; });
    return;
  }
  std::vector<std::pair<Key, std::uint64_t>> keyed;
  keyed.reserve(entries.size());
  for (const auto& [id, value] : entries) {
    if (const std::int64_t* i = value->get_if<std::int64_t>()) {
      keyed.emplace_back(Key::of_int(*i), id);
    } else if (std::optional<Key> key = Key::from_value(*value)) {
      keyed.emplace_back(std::move(*key), id);
    }
  }
  // Two Ints are compared in place.
  auto key_less = [](const std::pair<Key, std::uint64_t>& a, const std::pair<Key, std::uint64_t>& b) {
    if (a.first.tag() == Key::Tag::Int && b.first.tag() == Key::Tag::Int) return a.first.as_int() < b.first.as_int();
    return a.first < b.first;
  };
  if (!std::ranges::is_sorted(keyed, key_less)) std::ranges::stable_sort(keyed, key_less);
  file_sorted(
      s->entries, keyed.size(), [&](std::size_t i, std::size_t j) { return keyed[i].first == keyed[j].first; },
      [&](std::size_t i) -> const Key& { return keyed[i].first; }, [&](std::size_t i) { return std::move(keyed[i].first); },
      [&](std::size_t i) { return keyed[i].second; });
}

const SortedScope* SortedPropertyIndex::scope(std::string_view label, std::string_view property) const {
  if (scopes_.empty()) return nullptr;
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  return it == scopes_.end() ? nullptr : &it->second;
}

SortedScope* SortedPropertyIndex::scope_mut(std::string_view label, std::string_view property) {
  if (scopes_.empty()) return nullptr;
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  return it == scopes_.end() ? nullptr : &it->second;
}

std::vector<ScopedPropertyKey> SortedPropertyIndex::scope_keys() const {
  std::vector<ScopedPropertyKey> out;
  out.reserve(scopes_.size());
  for (const auto& [key, s] : scopes_) out.push_back(key);
  return out;
}

// ---- Lookups -------------------------------------------------------------------

std::optional<std::vector<std::uint64_t>> SortedPropertyIndex::range_candidates(std::string_view label,
                                                                                std::string_view property,
                                                                                const PropertyValue* lower,
                                                                                const PropertyValue* upper) const {
  const SortedScope* s = scope(label, property);
  // Without bounds every entity having the property matches, also those
  // whose value has no key and so is not in the index: a scan must answer.
  if (!s || (!lower && !upper)) return std::nullopt;
  std::optional<std::vector<KeyInterval>> intervals = range_intervals(lower, upper);
  if (!intervals) return std::nullopt;
  std::vector<std::uint64_t> ids;
  std::size_t keys = 0;
  for (const KeyInterval& iv : *intervals) {
    for (const RangeEntries::value_type& entry : s->entries.range(iv.lower.view(), iv.upper.view())) {
      ++keys;
      entry.second.for_each_chunk(
          [&](std::span<const std::uint64_t> run) { ids.insert(ids.end(), run.begin(), run.end()); });
    }
  }
  // The ids of one key are ascending and distinct already.
  if (keys > 1) sort_distinct(ids);
  return ids;
}

std::optional<std::vector<std::uint64_t>> SortedPropertyIndex::ordered_chunk(
    std::string_view label, std::string_view property, const PropertyValue* lower, const PropertyValue* upper,
    bool descending, const RangeCursor* cursor, std::size_t limit) const {
  const SortedScope* s = scope(label, property);
  if (!s) return std::nullopt;
  std::optional<Key> cursor_key;
  if (cursor && !(cursor_key = Key::from_value(cursor->value))) return std::nullopt;
  std::optional<std::vector<KeyInterval>> intervals = range_intervals(lower, upper);
  if (!intervals) return std::nullopt;

  std::vector<std::uint64_t> out;
  if (limit == 0) return out;
  if (cursor_key) {
    // Keep only the part of the range at or after (before, descending) the
    // cursor's key.
    for (KeyInterval& iv : *intervals) {
      KeyBound at_cursor = KeyBound::included(*cursor_key);
      if (descending) {
        if (compare_upper(at_cursor, iv.upper) < 0) iv.upper = std::move(at_cursor);
      } else {
        if (compare_lower(at_cursor, iv.lower) > 0) iv.lower = std::move(at_cursor);
      }
    }
    std::erase_if(*intervals, [](const KeyInterval& iv) { return iv.empty(); });
  }
  out.reserve(std::min(limit, kChunkReserve));
  auto visit = [&](const RangeEntries::value_type& entry) {
    const std::uint64_t* after = cursor_key && entry.first == *cursor_key ? &cursor->id : nullptr;
    return take_ids(out, limit, entry.second, descending, after);
  };
  if (descending) {
    bool more = true;
    for (auto iv = intervals->rbegin(); more && iv != intervals->rend(); ++iv) {
      walk_descending(s->entries, *iv, [&](const RangeEntries::value_type& entry) { return more = visit(entry); });
    }
  } else {
    for (const KeyInterval& iv : *intervals) {
      for (const RangeEntries::value_type& entry : s->entries.range(iv.lower.view(), iv.upper.view())) {
        if (!visit(entry)) return out;
      }
    }
  }
  return out;
}

std::optional<std::vector<std::uint64_t>> SortedPropertyIndex::other_temporal_kind_ids(
    std::string_view label, std::string_view property, const PropertyValue& value) const {
  const SortedScope* s = scope(label, property);
  if (!s) return std::nullopt;
  std::vector<std::uint64_t> ids;
  std::optional<Key> key = Key::from_value(value);
  if (!key || !key->is_temporal()) return ids;
  TemporalKind kind = key->as_temporal().kind;
  KeyInterval below{KeyBound::included(temporal_bound(TemporalKind::Date, kMinInstant, kMinOffset)),
                    KeyBound::excluded(temporal_bound(kind, kMinInstant, kMinOffset))};
  KeyInterval above{KeyBound::excluded(temporal_bound(kind, kMaxInstant, kMaxOffset)),
                    KeyBound::included(temporal_bound(TemporalKind::DateTime, kMaxInstant, kMaxOffset))};
  for (const KeyInterval* iv : {&below, &above}) {
    extend_ids(ids, s->entries.range(iv->lower.view(), iv->upper.view()));
  }
  sort_distinct(ids);
  return ids;
}

}  // namespace zelk::store
