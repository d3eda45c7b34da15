#include "executor/eval/list_membership.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <new>
#include <string_view>
#include <variant>

#include "executor/eval/compare.hpp"
#include "store/graph/distinct_stats.hpp"

namespace zelk::executor {

namespace {

using K = ZelkValue::Kind;

// The slot states besides a count: an index being built, or a list that is
// scanned for good (its build failed or it is too long to number).
constexpr std::uintptr_t kBuilding = ~std::uintptr_t{0};

bool holds_index(std::uintptr_t state) noexcept { return state != 0 && (state & 1) == 0; }

// How much of a value its hash reads: levels of lists and maps below it,
// elements or entries of each, and values in all. What is left out only
// makes more values share a hash; equal values read the same parts.
constexpr unsigned kHashDepth = 3;
constexpr std::size_t kHashBreadth = 8;
constexpr unsigned kHashValues = 64;
// Strings up to this length are hashed whole; longer ones by their length,
// head and tail.
constexpr std::size_t kHashedStringBytes = 256;
constexpr std::size_t kHashedBinaryBytes = 64;

// A number as the double value_eq compares it by: -0.0 as 0.0, every NaN
// alike (NaN equals nothing, so its hash never has to meet another's).
std::uint64_t number_bits(double d) noexcept {
  if (d == 0) return 0;
  if (std::isnan(d)) return 0x7ff8000000000000ULL;
  return std::bit_cast<std::uint64_t>(d);
}

std::uint64_t text_hash(std::string_view text) noexcept {
  const std::hash<std::string_view> hash;
  if (text.size() <= kHashedStringBytes) return hash(text);
  const std::size_t half = kHashedStringBytes / 2;
  return hash(text.substr(0, half)) ^ (hash(text.substr(text.size() - half)) * 31) ^ text.size();
}

// The kind as the hash knows it: an Int and a Float are one kind.
std::uint64_t kind_class(K kind) noexcept {
  return kind == K::Float ? static_cast<std::uint64_t>(K::Int) : static_cast<std::uint64_t>(kind);
}

// Words folded as the store's value hash folds them (store::Mix).
class Hasher {
 public:
  void add(std::uint64_t v) noexcept { mix_.write(v); }
  std::uint64_t value() const noexcept { return store::Mix::finalize(mix_.state); }

  // Bounded by kHashDepth levels, so the recursion is too.
  void value(const ZelkValue& v, unsigned depth) noexcept {
    add(kind_class(v.kind()));
    if (budget_ == 0) {
      if (v.is_list()) add(v.as_list().size());
      if (v.is_map()) add(v.as_map().size());
      return;
    }
    --budget_;
    switch (v.kind()) {
      case K::Null: return;
      case K::Bool: add(v.as_bool() ? 1 : 0); return;
      case K::Int: add(number_bits(static_cast<double>(v.as_int()))); return;
      case K::Float: add(number_bits(v.as_float())); return;
      case K::String: add(text_hash(v.as_string())); return;
      case K::Binary: binary(v.as_binary()); return;
      case K::List: {
        const ZelkValue::List& list = v.as_list();
        add(list.size());
        if (depth >= kHashDepth) return;
        const std::size_t n = std::min(list.size(), kHashBreadth);
        for (std::size_t i = 0; i < n; ++i) value(list[i], depth + 1);
        return;
      }
      case K::Map: {
        const auto& entries = v.as_map().entries();
        add(entries.size());
        if (depth >= kHashDepth) return;
        const std::size_t n = std::min(entries.size(), kHashBreadth);
        for (std::size_t i = 0; i < n; ++i) {
          add(text_hash(entries[i].first));
          value(entries[i].second, depth + 1);
        }
        return;
      }
      case K::Node: add(v.node_id()); return;
      case K::Relationship: add(v.rel_id()); return;
      case K::Path: {
        const ZelkPath& p = v.as_path();
        add(p.nodes.size());
        if (!p.nodes.empty()) add(p.nodes.front());
        return;
      }
      case K::Date: {
        const ZelkDate& d = v.as_date();
        add(static_cast<std::uint32_t>(d.year));
        add(d.month * 32 + d.day);
        return;
      }
      case K::Time: {
        const ZelkTime& t = v.as_time();
        clock(t.hour, t.minute, t.second, t.nanosecond);
        add(static_cast<std::uint32_t>(t.offset_seconds));
        return;
      }
      case K::LocalTime: {
        const ZelkLocalTime& t = v.as_local_time();
        clock(t.hour, t.minute, t.second, t.nanosecond);
        return;
      }
      case K::DateTime: {
        // The zone is left out: equal values have equal zones.
        const ZelkDateTime& t = v.as_datetime();
        add(static_cast<std::uint32_t>(t.year));
        add(t.month * 32 + t.day);
        clock(t.hour, t.minute, t.second, t.nanosecond);
        add(static_cast<std::uint32_t>(t.offset_seconds));
        return;
      }
      case K::LocalDateTime: {
        const ZelkLocalDateTime& t = v.as_local_datetime();
        add(static_cast<std::uint32_t>(t.year));
        add(t.month * 32 + t.day);
        clock(t.hour, t.minute, t.second, t.nanosecond);
        return;
      }
      case K::Duration: {
        const ZelkDuration& d = v.as_duration();
        add(static_cast<std::uint64_t>(d.months));
        add(static_cast<std::uint64_t>(d.days));
        add(static_cast<std::uint64_t>(d.seconds));
        add(static_cast<std::uint64_t>(d.nanoseconds));
        return;
      }
      case K::Point: {
        // Inside a list or map only what equal points share exactly: their
        // coordinates are equal within a tolerance, which no hash keeps.
        const ZelkPoint& p = v.as_point();
        add(p.srid);
        add(p.z.has_value() ? 1 : 0);
        return;
      }
      case K::Vector: vector(v.as_vector()); return;
    }
  }

 private:
  void clock(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
             std::uint32_t nanosecond) noexcept {
    add((static_cast<std::uint64_t>(hour) << 16) | (minute << 8) | second);
    add(nanosecond);
  }

  void binary(const ZelkBinary& b) noexcept {
    // Equal bytes however they are split into segments.
    add(b.len);
    std::size_t taken = 0;
    for (const auto& segment : b.segments) {
      for (std::uint8_t byte : segment) {
        if (taken++ == kHashedBinaryBytes) return;
        add(byte);
      }
    }
  }

  void vector(const ZelkVector& v) noexcept {
    add(v.dimension);
    add(v.values.storage().index());
    std::visit(
        [&](const auto& coordinates) {
          const std::size_t n = std::min(coordinates.size(), kHashBreadth);
          for (std::size_t i = 0; i < n; ++i) {
            using T = std::decay_t<decltype(coordinates[i])>;
            if constexpr (std::is_floating_point_v<T>) {
              add(number_bits(static_cast<double>(coordinates[i])));
            } else {
              add(static_cast<std::uint64_t>(coordinates[i]));
            }
          }
        },
        v.values.storage());
  }

  store::Mix mix_;
  unsigned budget_ = kHashValues;
};

// The cell of a point coordinate: value_eq takes two coordinates as equal
// when they differ by less than 2^-52, so equal coordinates lie in one cell
// of that width or in two neighbouring ones. Scaling by 2^52 is exact (an
// overflow gives an infinite cell, which equal coordinates share too).
double cell_of(double coordinate) noexcept { return std::floor(coordinate * 0x1p52); }

std::uint64_t point_cell_hash(const ZelkPoint& p, double cell_x, double cell_y) noexcept {
  Hasher h;
  h.add(static_cast<std::uint64_t>(K::Point) + 0x100);
  h.add(p.srid);
  h.add(p.z.has_value() ? 1 : 0);
  h.add(number_bits(cell_x));
  h.add(number_bits(cell_y));
  return h.value();
}

bool coordinates_nan(const ZelkPoint& p) noexcept { return std::isnan(p.x) || std::isnan(p.y); }

bool scan_finds(const ZelkValue& left, const ZelkValue::List& list) {
  return std::any_of(list.begin(), list.end(),
                     [&](const ZelkValue& element) { return value_eq(left, element); });
}

}  // namespace

std::uint64_t membership_hash(const ZelkValue& value) noexcept {
  Hasher h;
  h.value(value, 0);
  return h.value();
}

std::unique_ptr<MembershipIndex> MembershipIndex::build(const ZelkValue::List& list) {
  if (list.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  auto index = std::make_unique<MembershipIndex>();
  struct Filed {
    std::uint64_t hash;
    std::uint32_t at;
  };
  std::vector<Filed> filed;
  filed.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ZelkValue& element = list[i];
    const auto at = static_cast<std::uint32_t>(i);
    if (element.is_null()) {
      index->holds_null_ = true;
    } else if (element.kind() == K::Point) {
      const ZelkPoint& p = element.as_point();
      if (coordinates_nan(p)) {
        index->loose_.push_back(at);
      } else {
        filed.push_back({point_cell_hash(p, cell_of(p.x), cell_of(p.y)), at});
      }
    } else {
      filed.push_back({membership_hash(element), at});
    }
  }
  // Buckets by distinct hash, at most half full; then each bucket's run of
  // positions in members_, in list order.
  const std::size_t capacity = std::bit_ceil(std::max<std::size_t>(filed.size() * 2, 16));
  index->buckets_.assign(capacity, Bucket{});
  const std::size_t mask = capacity - 1;
  std::vector<std::uint32_t> bucket_of(filed.size());
  for (std::size_t i = 0; i < filed.size(); ++i) {
    std::size_t b = filed[i].hash & mask;
    while (index->buckets_[b].count != 0 && index->buckets_[b].hash != filed[i].hash) {
      b = (b + 1) & mask;
    }
    Bucket& bucket = index->buckets_[b];
    if (bucket.count == 0) {
      bucket.hash = filed[i].hash;
      ++index->used_;
    }
    ++bucket.count;
    bucket_of[i] = static_cast<std::uint32_t>(b);
  }
  std::uint32_t next = 0;
  for (Bucket& bucket : index->buckets_) {
    bucket.begin = next;
    next += bucket.count;
    bucket.count = 0;
  }
  index->members_.resize(filed.size());
  for (std::size_t i = 0; i < filed.size(); ++i) {
    Bucket& bucket = index->buckets_[bucket_of[i]];
    index->members_[bucket.begin + bucket.count++] = filed[i].at;
  }
  return index;
}

const MembershipIndex::Bucket* MembershipIndex::find(std::uint64_t hash) const noexcept {
  const std::size_t mask = buckets_.size() - 1;
  for (std::size_t b = hash & mask;; b = (b + 1) & mask) {
    const Bucket& bucket = buckets_[b];
    if (bucket.count == 0) return nullptr;
    if (bucket.hash == hash) return &bucket;
  }
}

bool MembershipIndex::any_equal(std::uint64_t hash, const ZelkValue& left,
                                const ZelkValue::List& list) const {
  const Bucket* bucket = find(hash);
  if (bucket == nullptr) return false;
  for (std::uint32_t k = 0; k < bucket->count; ++k) {
    if (value_eq(left, list[members_[bucket->begin + k]])) return true;
  }
  return false;
}

bool MembershipIndex::point_member(const ZelkValue& left, const ZelkValue::List& list) const {
  const ZelkPoint& p = left.as_point();
  const double cx = cell_of(p.x);
  const double cy = cell_of(p.y);
  for (double dx : {-1.0, 0.0, 1.0}) {
    for (double dy : {-1.0, 0.0, 1.0}) {
      if (any_equal(point_cell_hash(p, cx + dx, cy + dy), left, list)) return true;
    }
  }
  return std::any_of(loose_.begin(), loose_.end(),
                     [&](std::uint32_t at) { return value_eq(left, list[at]); });
}

ZelkValue MembershipIndex::probe(const ZelkValue& left, const ZelkValue::List& list) const {
  bool found = false;
  if (left.kind() == K::Point) {
    // A NaN x or y equals points of any cell: those tests scan.
    found = coordinates_nan(left.as_point()) ? scan_finds(left, list) : point_member(left, list);
  } else {
    found = any_equal(membership_hash(left), left, list);
  }
  if (found) return ZelkValue(true);
  return holds_null_ ? ZelkValue() : ZelkValue(false);
}

const MembershipIndex* membership_index(const ZelkValue& right) noexcept {
  const detail::MembershipSlot* slot = right.list_membership();
  if (slot == nullptr) return nullptr;
  const std::uintptr_t state = slot->state.load(std::memory_order_acquire);
  return holds_index(state) ? reinterpret_cast<const MembershipIndex*>(state) : nullptr;
}

void count_membership_scan(const ZelkValue& right, std::size_t read) {
  detail::MembershipSlot* slot = right.list_membership();
  if (slot == nullptr) return;
  std::uintptr_t state = slot->state.load(std::memory_order_relaxed);
  if (state == kBuilding || holds_index(state)) return;
  const ZelkValue::List& list = right.as_list();
  const std::uintptr_t total = (state >> 1) + read;
  // A count lost to another thread's at the same moment only delays the
  // index.
  if (total < kScannedListsBeforeIndex * list.size()) {
    slot->state.compare_exchange_strong(state, (total << 1) | 1, std::memory_order_relaxed);
    return;
  }
  if (!slot->state.compare_exchange_strong(state, kBuilding, std::memory_order_acquire)) return;
  std::unique_ptr<MembershipIndex> index;
  try {
    index = MembershipIndex::build(list);
  } catch (const std::bad_alloc&) {
    // Without room for an index the list is scanned, as it always could be.
  }
  if (index) slot->state.store(reinterpret_cast<std::uintptr_t>(index.release()), std::memory_order_release);
}

bool has_membership_index(const ZelkValue& list) noexcept { return membership_index(list) != nullptr; }

namespace detail {

void MembershipSlot::reset() noexcept {
  const std::uintptr_t s = state.load(std::memory_order_acquire);
  if (holds_index(s)) delete reinterpret_cast<const MembershipIndex*>(s);
  state.store(0, std::memory_order_relaxed);
}

}  // namespace detail

}  // namespace zelk::executor
