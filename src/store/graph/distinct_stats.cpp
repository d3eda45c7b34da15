/*
 * Estimates how many distinct values each property key holds under each name, and keeps that
 * estimate current as values are added and removed. A value is hashed by Mix, the hash picks one
 * cell (level and bucket) of a DistinctSketch, and the sketch derives its estimate from how many
 * cells of each level are in use. DistinctStats holds the sketches by name and key behind
 * copy-on-write pointers, and draws a new layout number when an entry appears or goes, which lets
 * distinct_values() reuse its published map. DistinctBuilder gathers the same sketches in plain
 * vectors first and turns them into a DistinctStats once, in finish().
 */
#include "store/graph/distinct_stats.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "store/packed_list.hpp"
#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

// ---------------------------------------------------------------------------
// Value hash

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// Kind numbers of the temporal values inside the hash.
enum class TemporalHashKind : std::uint64_t {
  Date = 0,
  LocalTime = 1,
  Time = 2,
  LocalDateTime = 3,
  DateTime = 4,
};

std::int64_t seconds_of_day(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  return static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 +
         static_cast<std::int64_t>(second);
}

// A string's length, its full 8-byte blocks read little-endian, then the
// remaining bytes zero-padded into one little-endian word.
void write_text(Mix& mix, std::string_view text) noexcept {
  // The length goes first because the last word is zero-padded: without it, "a" and "a" followed
  // by a zero byte would write the same words. A 9-byte text writes three words: 9, its first
  // eight bytes, then the last byte alone. An empty text writes only its length.
  mix.write(static_cast<std::uint64_t>(text.size()));
  // A word is loaded whole (little-endian: the first byte lowest).
  auto load = [&](std::size_t at, std::size_t n) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + at, n);
    if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
    return word;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) mix.write(load(i, 8));
  if (i < text.size()) mix.write(load(i, text.size() - i));
}

// Temporal values share the leading tag 8 and are told apart by their kind, so a date and a local
// date-time at its midnight hash apart although their nanoseconds agree. The 128-bit count is
// written as its low half, then its high half.
void write_temporal(Mix& mix, TemporalHashKind kind, __int128 nanos, std::int32_t offset,
                    const std::optional<ZoneId>& zone) noexcept {
  const auto bits = static_cast<unsigned __int128>(nanos);
  mix.write(8);
  mix.write(static_cast<std::uint64_t>(kind));
  mix.write(static_cast<std::uint64_t>(bits));
  mix.write(static_cast<std::uint64_t>(bits >> 64));
  // Going through 32 bits keeps a negative offset from being sign-extended: -3600 is written as
  // 4294963696.
  mix.write(static_cast<std::uint64_t>(static_cast<std::uint32_t>(offset)));
  if (zone) {
    mix.write(1);
    mix.write(static_cast<std::uint64_t>(zone->id()) * Mix::kMultiplier);
  } else {
    mix.write(0);
  }
}

// Computed in 128 bits because nanoseconds since the epoch leave the range of a signed 64-bit
// integer after about 292 years either way.
__int128 nanos_of(std::int64_t seconds, std::uint32_t nanosecond) {
  return static_cast<__int128>(seconds) * kNanosPerSecond + nanosecond;
}

}  // namespace

// The rotation makes the result depend on the order of the words, so the same words written in
// another order generally give another state.
void Mix::write(std::uint64_t word) noexcept {
  state = (std::rotl(state, 5) ^ word) * kMultiplier;
}

bool Mix::value(const PropertyValue& v) noexcept {
  switch (v.kind()) {
    case PropertyValue::Kind::Null:
      write(0);
      return true;
    case PropertyValue::Kind::Bool:
      write(1);
      write(*v.get_if<bool>() ? 1 : 0);
      return true;
    case PropertyValue::Kind::Int:
      write(2);
      write(static_cast<std::uint64_t>(*v.get_if<std::int64_t>()));
      return true;
    case PropertyValue::Kind::Float: {
      const double f = *v.get_if<double>();
      // NaN is refused before anything is written, so a list or map that holds one can't be hashed
      // either.
      if (std::isnan(f)) return false;
      write(3);
      // 0.0 and -0.0 compare equal but differ in their sign bit; writing 0 for both gives them one
      // hash.
      write(f == 0.0 ? 0 : std::bit_cast<std::uint64_t>(f));
      return true;
    }
    case PropertyValue::Kind::String:
      write(4);
      write_text(*this, *v.get_if<std::string>());
      return true;
    case PropertyValue::Kind::Binary: {
      const ZelkBinary& b = *v.get_if<ZelkBinary>();
      // The total length is written rather than the length of each segment, and the bytes follow
      // one per word, so the same bytes hash alike however they are cut into segments.
      std::uint64_t total = 0;
      for (const auto& segment : b.segments) total += segment.size();
      write(5);
      write(total);
      for (const auto& segment : b.segments) {
        for (std::uint8_t byte : segment) write(byte);
      }
      return true;
    }
    case PropertyValue::Kind::List: {
      const auto& list = *v.get_if<PropertyValue::List>();
      write(6);
      write(static_cast<std::uint64_t>(list.size()));
      if (!list.packed_bytes().empty()) {
        // Hashed element by element as it is decoded, never decoded whole.
        try {
          return for_each_packed_element(list, [this](const PropertyValue& element) { return value(element); });
        } catch (const std::bad_alloc&) {
          return false;  // not hashed: the value is skipped, as one that cannot be
        }
      }
      for (const PropertyValue& element : list) {
        if (!value(element)) return false;
      }
      return true;
    }
    case PropertyValue::Kind::Map: {
      const auto& map = *v.get_if<PropertyValue::Map>();
      write(7);
      write(static_cast<std::uint64_t>(map.size()));
      for (const auto& [key, element] : map) {
        write_text(*this, key);
        if (!value(element)) return false;
      }
      return true;
    }
    case PropertyValue::Kind::Date: {
      const auto& d = *v.get_if<ZelkDate>();
      write_temporal(*this, TemporalHashKind::Date, nanos_of(d.to_epoch_days() * kSecondsPerDay, 0),
                     0, std::nullopt);
      return true;
    }
    case PropertyValue::Kind::LocalTime: {
      const auto& t = *v.get_if<ZelkLocalTime>();
      write_temporal(*this, TemporalHashKind::LocalTime,
                     nanos_of(seconds_of_day(t.hour, t.minute, t.second), t.nanosecond), 0,
                     std::nullopt);
      return true;
    }
    case PropertyValue::Kind::Time: {
      const auto& t = *v.get_if<ZelkTime>();
      // The offset is subtracted to get UTC and is also written itself. 12:00 at +01:00 and 11:00
      // at offset 0 both come to 39,600 seconds but still hash apart. The difference may be
      // negative, as for 00:30 at +01:00, which gives -1,800.
      write_temporal(
          *this, TemporalHashKind::Time,
          nanos_of(seconds_of_day(t.hour, t.minute, t.second) - t.offset_seconds, t.nanosecond),
          t.offset_seconds, std::nullopt);
      return true;
    }
    case PropertyValue::Kind::LocalDateTime: {
      const auto& t = *v.get_if<ZelkLocalDateTime>();
      const std::int64_t seconds =
          t.date().to_epoch_days() * kSecondsPerDay + seconds_of_day(t.hour, t.minute, t.second);
      write_temporal(*this, TemporalHashKind::LocalDateTime, nanos_of(seconds, t.nanosecond), 0,
                     std::nullopt);
      return true;
    }
    case PropertyValue::Kind::DateTime: {
      const auto& t = *v.get_if<ZelkDateTime>();
      // The instant is taken in UTC as for Time, and both the offset and the zone are hashed
      // beside it, so one instant seen in two zones counts as two values.
      const std::int64_t seconds = t.date().to_epoch_days() * kSecondsPerDay +
                                   seconds_of_day(t.hour, t.minute, t.second) - t.offset_seconds;
      write_temporal(*this, TemporalHashKind::DateTime, nanos_of(seconds, t.nanosecond),
                     t.offset_seconds, t.zone);
      return true;
    }
    case PropertyValue::Kind::Duration:
    case PropertyValue::Kind::Point:
    case PropertyValue::Kind::Vector:
      return false;
  }
  return false;
}

// Spreads the state over the whole word. A sketch reads the lowest bits for the level and the top
// six for the bucket, while the low bits of a product depend only on the low bits of its factors;
// the shifts bring the high bits down.
std::uint64_t Mix::finalize(std::uint64_t h) noexcept {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

// Gives the hash that adding and removing both use. They must agree on it, since a removal finds
// the cell to decrement from the hash alone.
std::optional<std::uint64_t> distinct_hash(const PropertyValue& v) noexcept {
  Mix mix;
  if (!mix.value(v)) return std::nullopt;
  return Mix::finalize(mix.state);
}

// The number of trailing zero bits, so about half of the hashes land on level 0, a quarter on
// level 1, and so on: a hash ending in binary 1000 is on level 3. The bit set at position 39 caps
// the level at 39, also for a hash of 0.
std::size_t sketch_level(std::uint64_t h) noexcept {
  return static_cast<std::size_t>(std::countr_zero(h | (std::uint64_t{1} << 39)));
}

// The top six bits give a bucket from 0 to 63. They don't overlap the bits the level is read from,
// so the two choices are independent.
std::size_t sketch_bucket(std::uint64_t h) noexcept { return static_cast<std::size_t>(h >> 58); }

// ---------------------------------------------------------------------------
// Counters

std::uint32_t Counters::get(std::size_t row, std::size_t bucket) const noexcept {
  return wide_ ? wide_rows_[row][bucket] : narrow_rows_[row][bucket];
}

// Cutting rows off forgets their counts, and rows added later start at zero again, so a caller may
// only drop rows whose counters are all zero.
void Counters::resize(std::size_t n) {
  // resize() value-initialises appended rows, so they are all zero.
  if (wide_) {
    wide_rows_.resize(n);
  } else {
    narrow_rows_.resize(n);
  }
}

void Counters::set(std::size_t row, std::size_t bucket, std::uint32_t value) {
  if (wide_) {
    wide_rows_[row][bucket] = value;
    return;
  }
  if (value <= kNarrowMax) {
    narrow_rows_[row][bucket] = static_cast<std::uint16_t>(value);
    return;
  }
  // The first value too large for a narrow counter moves the whole table to wide counters, and
  // set() doesn't go back. The wide table is filled completely before it replaces the narrow one,
  // so a failed allocation here leaves the counts as they were.
  std::vector<std::array<std::uint32_t, kSketchBuckets>> widened(narrow_rows_.size());
  for (std::size_t r = 0; r < narrow_rows_.size(); ++r) {
    std::copy(narrow_rows_[r].begin(), narrow_rows_[r].end(), widened[r].begin());
  }
  widened[row][bucket] = value;
  wide_rows_ = std::move(widened);
  narrow_rows_ = {};
  wide_ = true;
}

// ---------------------------------------------------------------------------
// DistinctSketch

void DistinctSketch::add(std::uint64_t h) {
  const std::size_t level = sketch_level(h);
  const std::size_t bucket = sketch_bucket(h);
  if (level >= levels_) {
    levels_ = static_cast<std::uint8_t>(level + 1);
    counters_.resize(levels_);
  }
  const std::uint32_t c = counters_.get(level, bucket);
  // A counter at the limit stays there instead of wrapping to 0, which would make a used cell look
  // empty. The total below still counts the hash.
  counters_.set(level, bucket, c == Counters::kWideMax ? c : c + 1);
  ++total_;
  // The estimate depends only on which cells are in use, so a further hash in a used cell changes
  // nothing but the counts. A level just added has only empty cells and therefore gets past this
  // return.
  if (c != 0) return;
  ++occupancy_[level];
  recompute_estimate();
}

// Gives the cells, total and estimate that calling add() once per hash would, but computes the
// estimate at most once. The total passed in has to be the sum of the counts.
void DistinctSketch::add_counts(const CellCounts& counts, std::uint64_t total) {
  if (total == 0) return;
  // One past the highest level with a count, so that the sketch grows no further than single adds
  // would have grown it.
  std::size_t top = 0;
  for (std::size_t level = 0; level < kSketchLevels; ++level) {
    for (std::uint64_t c : counts[level]) {
      if (c != 0) top = level + 1;
    }
  }
  bool changed = false;
  if (top > levels_) {
    levels_ = static_cast<std::uint8_t>(top);
    counters_.resize(levels_);
    changed = true;
  }
  for (std::size_t level = 0; level < top; ++level) {
    for (std::size_t bucket = 0; bucket < kSketchBuckets; ++bucket) {
      const std::uint64_t n = counts[level][bucket];
      if (n == 0) continue;
      const std::uint32_t c = counters_.get(level, bucket);
      // Each add stops at the widest counter's limit.
      const std::uint64_t sum = std::min<std::uint64_t>(std::uint64_t{c} + n, Counters::kWideMax);
      counters_.set(level, bucket, static_cast<std::uint32_t>(sum));
      if (c == 0) {
        ++occupancy_[level];
        changed = true;
      }
    }
  }
  total_ += total;
  if (changed) recompute_estimate();
}

// False means the hash's cell is empty, so the hash can't have been counted, and nothing changes.
// True says only that the cell was in use: another value with the same level and bucket could have
// filled it, so callers should remove only what they added.
bool DistinctSketch::remove(std::uint64_t h) {
  const std::size_t level = sketch_level(h);
  const std::size_t bucket = sketch_bucket(h);
  if (level >= levels_) return false;
  const std::uint32_t c = counters_.get(level, bucket);
  if (c == 0) return false;
  counters_.set(level, bucket, c - 1);
  --total_;
  if (c != 1) return true;
  --occupancy_[level];
  // Keeps the top level in use, as the estimate expects. With five levels whose used cells number
  // 3, 2, 0, 0 and 1, emptying the last one drops levels 4, 3 and 2 and leaves two. An empty level
  // below a used one stays.
  if (occupancy_[level] == 0 && level + 1 == levels_) {
    std::size_t top = level;
    while (top > 0 && occupancy_[top - 1] == 0) --top;
    levels_ = static_cast<std::uint8_t>(top);
    counters_.resize(levels_);
  }
  recompute_estimate();
  return true;
}

void DistinctSketch::recompute_estimate() noexcept {
  estimate_ = estimate_for(std::span<const std::uint8_t>(occupancy_.data(), levels_));
}

std::uint64_t DistinctSketch::estimate_for(std::span<const std::uint8_t> occupancy) noexcept {
  const std::size_t levels = occupancy.size();
  if (levels == 0) return 0;
  // Levels with 45 or more of their 64 buckets hit are too crowded for a
  // linear count: start above the highest such level (but never above the
  // top level), and scale by the share of hashes that reach the start.
  std::size_t start = 0;
  // Example: with 45 cells used on level 0 and 20 on level 1, level 0 is too crowded and start
  // becomes 1. With level 0 alone, start stays 0, because at least one level has to be counted.
  for (std::size_t l = levels; l-- > 0;) {
    if (occupancy[l] >= 45) {
      start = std::min(l + 1, levels - 1);
      break;
    }
  }
  double product = 1.0;
  for (std::size_t l = start; l < levels; ++l) {
    // A full level has no empty cell; taking 1 instead avoids a division by zero and keeps the
    // logarithm finite.
    const int empty =
        std::max(1, static_cast<int>(kSketchBuckets) - static_cast<int>(occupancy[l]));
    product *= 64.0 / static_cast<double>(empty);
  }
  // Each level counts 64 * ln(64 / empty), and the logarithm of the product sums these over the
  // levels. Only one hash in 2^start reaches the start level, hence the scaling. For 45 and 20
  // used cells: 64 * ln(64 / 44) is 23.98, doubled 47.96, which rounds to 48.
  const double estimate = std::ldexp(64.0 * std::log(product), static_cast<int>(start));
  const double rounded = std::round(estimate);
  // A sketch that has levels reports at least 1; 0 is kept for one without levels. The negated
  // test also catches a NaN.
  if (!(rounded >= 1.0)) return 1;
  return static_cast<std::uint64_t>(rounded);
}

// ---------------------------------------------------------------------------
// DistinctStats

namespace {

// Starts at 1 because finish() gives empty statistics the layout 0.
std::atomic<std::uint64_t> g_next_layout{1};

// Batches of node records from this size up are counted in parts of
// kCountPart records, side by side.
constexpr std::size_t kCountInPartsFrom = 16'384;
constexpr std::size_t kCountPart = 8'192;

// The first property whose value can be hashed, with its hash.
std::optional<std::pair<PropertyMap::const_iterator, std::uint64_t>> first_hashable(
    const PropertyMap& props) noexcept {
  for (auto it = props.begin(); it != props.end(); ++it) {
    if (auto h = distinct_hash(it->second)) return std::pair{it, *h};
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t next_layout() noexcept {
  // Relaxed order is enough: callers need only a number no other call in the process got, and no
  // other data is handed over through it.
  return g_next_layout.fetch_add(1, std::memory_order_relaxed);
}

DistinctStats::DistinctStats()
    : entries_(CowPtr<NameEntries>::make()), published_(std::make_shared<PublishedCell>()) {
  published_->value.map = std::make_shared<const DistinctValues>();
}

// Finds or makes the name's entry and makes its keys writable, copying them first if they are
// shared. The flag is only ever set, not cleared, so the caller starts it at false and can gather
// several insertions in it.
DistinctStats::KeyEntries& DistinctStats::keys_of(NameEntries& names, Name name, bool& inserted) {
  return names
      .find_or_insert_with(name,
                           [&] {
                             inserted = true;
                             return CowPtr<KeyEntries>::make();
                           })
      .make_mut();
}

bool DistinctStats::add_to_keys(KeyEntries& keys, Name key, std::uint64_t h) {
  bool made = false;
  keys.find_or_insert_with(key,
                           [&] {
                             made = true;
                             return SketchPtr::make();
                           })
      .make_mut()
      .add(h);
  return made;
}

// Doesn't draw a layout itself: it returns whether a name or key entry was made, and the caller
// must then call next_layout(), as replace() does.
bool DistinctStats::add_hash(Name name, Name key, std::uint64_t h) {
  bool inserted = false;
  KeyEntries& keys = keys_of(entries_.make_mut(), name, inserted);
  if (add_to_keys(keys, key, h)) inserted = true;
  return inserted;
}

void DistinctStats::add_all(Name name, const PropertyMap& props) {
  const auto first = first_hashable(props);
  // Leaving before make_mut() means that a record without a hashable value copies nothing and
  // leaves no name entry without keys.
  if (!first) return;
  bool inserted = false;
  KeyEntries& keys = keys_of(entries_.make_mut(), name, inserted);
  if (add_to_keys(keys, first->first->first, first->second)) inserted = true;
  for (auto it = std::next(first->first); it != props.end(); ++it) {
    const auto h = distinct_hash(it->second);
    if (!h) continue;
    if (add_to_keys(keys, it->first, *h)) inserted = true;
  }
  // One draw per record, however many entries it made; add_records and add_records_in_parts keep
  // to the same count.
  if (inserted) layout_ = next_layout();
}

void DistinctStats::add_all_records(Name name, std::span<const RelationshipRecord> records) {
  add_records_batch(name, records);
}

void DistinctStats::add_all_records(Name name, std::span<const NodeRecord> records) {
  add_records_batch(name, records);
}

template <class Record>
void DistinctStats::add_records_batch(Name name, std::span<const Record> records) {
  // A forked child has only the thread that called fork, not the worker threads of the parent's
  // task pool, so it counts on its own thread.
  if (records.size() >= kCountInPartsFrom && !util::fork_guard::forked_child()) {
    add_records_in_parts(name, records);
  } else {
    add_records(name, records);
  }
}

template <class Record>
void DistinctStats::add_records_in_parts(Name name, std::span<const Record> records) {
  // Each part counts its records' hashes per (key, cell) and notes the
  // first record holding a hashable value of each key. The counts then go
  // into the sketches at once (a sketch's cells, total and estimate depend
  // only on how many hashes each cell got), and the entries made and the
  // layouts drawn are those of adding the records one by one: an entry for
  // every key with a hashable value, and one draw for each record that was
  // the first to hold one of the keys the statistics lacked.
  struct KeyCounts {
    Name key;
    std::size_t first;  // the first record holding a hashable value of key
    std::uint64_t total = 0;
    std::unique_ptr<DistinctSketch::CellCounts> cells;
  };
  // Rounded up, so the last part may be short: 20,000 records make three parts, the last with
  // 3,616. Each task writes only its own element of parts, so no lock is needed.
  const std::size_t n_parts = (records.size() + kCountPart - 1) / kCountPart;
  std::vector<std::vector<KeyCounts>> parts(n_parts);
  auto count_part = [&](std::size_t p) {
    std::vector<KeyCounts>& keys = parts[p];
    const std::size_t end = std::min(records.size(), (p + 1) * kCountPart);
    for (std::size_t r = p * kCountPart; r < end; ++r) {
      std::size_t at = 0;  // where the next key usually is: records share their keys
      for (const auto& [key, value] : records[r].properties) {
        const auto h = distinct_hash(value);
        if (!h) {
          ++at;
          continue;
        }
        KeyCounts* counts = nullptr;
        // The position is only a guess, checked against the key. Skipped values advance it too,
        // and a wrong guess costs a scan of the keys, not a wrong count.
        if (at < keys.size() && keys[at].key == key) {
          counts = &keys[at];
        } else {
          for (KeyCounts& known : keys) {
            if (known.key == key) counts = &known;
          }
          if (counts == nullptr) {
            // make_unique value-initialises the cells, so the counts start at zero. Growing the
            // vector moves the elements, but this pointer is used only for the current value and
            // found again for the next.
            counts = &keys.emplace_back(KeyCounts{key, r, 0, std::make_unique<DistinctSketch::CellCounts>()});
          }
        }
        ++(*counts->cells)[sketch_level(*h)][sketch_bucket(*h)];
        ++counts->total;
        ++at;
      }
    }
  };
  // While it waits, this thread may run other tasks. The isolation limits it to those of this
  // loop, so no unrelated outer task starts in the middle of an update of the statistics.
  tbb::this_task_arena::isolate([&] {
    const util::sanitizer::PoolHandOff hand_off;
    tbb::parallel_for(std::size_t{0}, n_parts, hand_off.task(count_part));
  });

  // The parts' counts summed per key, keys in the order first met.
  std::vector<KeyCounts> keys;
  for (std::vector<KeyCounts>& part : parts) {
    for (KeyCounts& counts : part) {
      auto known = std::ranges::find_if(keys, [&](const KeyCounts& k) { return k.key == counts.key; });
      if (known == keys.end()) {
        // Parts are visited in record order, so the entry kept for a key comes from the earliest
        // part that has it, and its first is the lowest such record of the whole batch. The draws
        // below rely on that.
        keys.push_back(std::move(counts));
        continue;
      }
      known->total += counts.total;
      for (std::size_t l = 0; l < kSketchLevels; ++l) {
        for (std::size_t b = 0; b < kSketchBuckets; ++b) (*known->cells)[l][b] += (*counts.cells)[l][b];
      }
    }
  }
  if (keys.empty()) return;
  bool inserted_name = false;
  // The flag needs no check afterwards: a new name has no keys yet, so the loop below makes at
  // least one and that leads to a draw.
  KeyEntries& entries = keys_of(entries_.make_mut(), name, inserted_name);
  // The records that made an entry, each counted once.
  std::vector<std::size_t> makers;
  for (const KeyCounts& counts : keys) {
    SketchPtr& sketch = entries.find_or_insert_with(counts.key, [&] {
      makers.push_back(counts.first);
      return SketchPtr::make();
    });
    sketch.make_mut().add_counts(*counts.cells, counts.total);
  }
  std::ranges::sort(makers);
  // If record 5 is the first with two missing keys and record 9000 with a third, makers holds 5,
  // 5, 9000 and two layouts are drawn, as when adding one by one.
  const auto distinct_makers = std::ranges::unique(makers);
  for (std::size_t d = 0; d < static_cast<std::size_t>(distinct_makers.begin() - makers.begin()); ++d) {
    layout_ = next_layout();
  }
}

template <class Record>
void DistinctStats::add_records(Name name, std::span<const Record> records) {
  // The name's key entries, made writable at the first hashable value (as
  // add_all makes them for the first record that has one), and the sketch of
  // each key met so far: a sketch stays where it is when its key vector
  // grows, and nothing else copies these statistics meanwhile.
  KeyEntries* keys = nullptr;
  std::vector<std::pair<Name, DistinctSketch*>> sketches;
  for (const Record& record : records) {
    bool inserted = false;
    std::size_t at = 0;  // where the next key usually is: records share their keys
    for (const auto& [key, value] : record.properties) {
      const auto h = distinct_hash(value);
      if (!h) {
        ++at;
        continue;
      }
      // Done once per batch, and only when there is something to count; making a new name sets
      // inserted, so this record draws a layout.
      if (keys == nullptr) keys = &keys_of(entries_.make_mut(), name, inserted);
      DistinctSketch* sketch = nullptr;
      if (at < sketches.size() && sketches[at].first == key) {
        sketch = sketches[at].second;
      } else {
        for (const auto& [known, s] : sketches) {
          if (known == key) sketch = s;
        }
        if (sketch == nullptr) {
          // The sketch is made writable once, when its key is first met, and later records add
          // through the kept pointer without another lookup.
          sketch = &keys->find_or_insert_with(key,
                                              [&] {
                                                inserted = true;
                                                return SketchPtr::make();
                                              })
                        .make_mut();
          sketches.emplace_back(key, sketch);
        }
      }
      sketch->add(*h);
      ++at;
    }
    if (inserted) layout_ = next_layout();
  }
}

void DistinctStats::remove_hash(Name name, Name key, std::uint64_t h) {
  // Search (and check the counter) before copying anything, so removing
  // what is not there copies nothing.
  const CowPtr<KeyEntries>* held = entries_->get(name);
  if (held == nullptr) return;
  const SketchPtr* found = (*held)->get(key);
  if (found == nullptr) return;
  {
    const DistinctSketch& sketch = **found;
    const std::size_t level = sketch_level(h);
    if (level >= sketch.levels() || sketch.counters().get(level, sketch_bucket(h)) == 0) return;
  }
  NameEntries& names = entries_.make_mut();
  // Looked up again because make_mut() may have copied the entries, and the pointers found above
  // would then still lead to the shared version. The entry is known to exist, so the result isn't
  // checked for null.
  KeyEntries& keys = names.get_mut(name)->make_mut();
  DistinctSketch& sketch = keys.get_mut(key)->make_mut();
  sketch.remove(h);
  // An entry stays only while its sketch counts something. Removing the last hash removes the key,
  // then the name if no key is left, and this changes the layout.
  if (sketch.total() != 0) return;
  keys.remove(key);
  if (keys.empty()) names.remove(name);
  layout_ = next_layout();
}

void DistinctStats::remove(Name name, Name key, const PropertyValue& value) {
  // A value that can't be hashed was not counted when it was added, so there is nothing to take
  // back.
  if (const auto h = distinct_hash(value)) remove_hash(name, key, *h);
}

void DistinctStats::remove_all(Name name, const PropertyMap& props) {
  for (const auto& [key, value] : props) remove(name, key, value);
}

namespace {

// Whether two values are the same boolean, integer or string: such values
// hash alike, so overwriting one with the other leaves the counts as they
// are. (Other kinds may be equal yet hash apart, as 0.0 and -0.0 do.)
bool same_plain_value(const PropertyValue& a, const PropertyValue& b) noexcept {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case PropertyValue::Kind::Bool: return *a.get_if<bool>() == *b.get_if<bool>();
    case PropertyValue::Kind::Int: return *a.get_if<std::int64_t>() == *b.get_if<std::int64_t>();
    case PropertyValue::Kind::String: return *a.get_if<std::string>() == *b.get_if<std::string>();
    default: return false;
  }
}

}  // namespace

void DistinctStats::replace(Name name, Name key, const PropertyValue* previous,
                            const PropertyValue& value) {
  // Spares hashing both values, which for long strings means reading them whole.
  if (previous != nullptr && same_plain_value(*previous, value)) return;
  const auto h = distinct_hash(value);
  if (previous != nullptr) {
    const auto old = distinct_hash(*previous);
    if (old && h && *old == *h) return;
    // If the old value was the only one counted, this drops the entry and the add below makes it
    // again, with a draw for each step. A new value that can't be hashed leaves just the removal.
    if (old) remove_hash(name, key, *old);
  }
  if (!h) return;
  if (add_hash(name, key, *h)) layout_ = next_layout();
}

std::shared_ptr<const DistinctValues> DistinctStats::distinct_values() const {
  const NameEntries& names = *entries_;
  util::fork_guard::renew_if_inherited(
      published_->made_in, published_->mutex,
      // A cache that matches no layout: the next call computes it afresh.
      [](void* cell) noexcept {
        // Built over the old value without destroying it: the thread that held the lock may have
        // been changing it at the fork, so its contents can't be relied on even for a destructor.
        new (&static_cast<PublishedCell*>(cell)->value) Published{{}, nullptr, ~std::uint64_t{0}};
      },
      published_.get());
  std::lock_guard lock(published_->mutex);
  Published& published = published_->value;
  // Equal layouts mean the same names and keys in the same order, so comparing estimates by
  // position is enough. The estimates still need the check, since adding to an existing sketch
  // changes them without a new layout.
  if (published.layout == layout_) {
    bool same = true;
    std::size_t i = 0;
    for (const auto& [name, keys] : names.all()) {
      for (const auto& [key, sketch] : keys->all()) {
        if (i >= published.estimates.size() || published.estimates[i] != sketch->estimate()) {
          same = false;
          break;
        }
        ++i;
      }
      if (!same) break;
    }
    if (same && i == published.estimates.size()) return published.map;
  }
  std::vector<std::uint64_t> estimates;
  // A new map is built rather than the old one changed, because earlier callers may still hold
  // that one.
  auto map = std::make_shared<DistinctValues>();
  for (const auto& [name, keys] : names.all()) {
    for (const auto& [key, sketch] : keys->all()) {
      estimates.push_back(sketch->estimate());
      map->emplace_hint(map->end(), std::pair{name.str(), key.str()}, sketch->estimate());
    }
  }
  published.estimates = std::move(estimates);
  published.map = std::move(map);
  published.layout = layout_;
  return published.map;
}

std::vector<std::tuple<Name, Name, std::uint64_t>> DistinctStats::estimates() const {
  std::vector<std::tuple<Name, Name, std::uint64_t>> out;
  for (const auto& [name, keys] : entries_->all()) {
    for (const auto& [key, sketch] : keys->all()) out.emplace_back(name, key, sketch->estimate());
  }
  return out;
}

const DistinctSketch* DistinctStats::sketch(std::string_view name,
                                            std::string_view key) const noexcept {
  // The pointer returned belongs to these statistics; a later change may drop or replace the
  // sketch, so it shouldn't be kept across one.
  const CowPtr<KeyEntries>* keys = entries_->find(name);
  if (keys == nullptr) return nullptr;
  const SketchPtr* sketch = (*keys)->find(key);
  return sketch == nullptr ? nullptr : sketch->get();
}

// ---------------------------------------------------------------------------
// DistinctBuilder

void DistinctBuilder::add_all(Name name, const PropertyMap& props) {
  const auto first = first_hashable(props);
  if (!first) return;
  // Consecutive records with the same name skip the map lookup. Entries are remembered by index,
  // not by pointer, because entries_ may move when it grows.
  if (last_ >= entries_.size() || entries_[last_].name != name) {
    auto [at, fresh] = name_at_.try_emplace(name, entries_.size());
    if (fresh) entries_.push_back(NameCounts{name, {}, {}});
    last_ = at->second;
  }
  NameCounts& counts = entries_[last_];
  auto add = [&counts](Name key, std::uint64_t h) {
    auto [at, fresh] = counts.key_at.try_emplace(key, counts.keys.size());
    if (fresh) counts.keys.emplace_back(key, DistinctSketch{});
    counts.keys[at->second].second.add(h);
  };
  add(first->first->first, first->second);
  for (auto it = std::next(first->first); it != props.end(); ++it) {
    if (const auto h = distinct_hash(it->second)) add(it->first, *h);
  }
}

DistinctStats DistinctBuilder::finish() {
  DistinctStats stats;
  const auto by_bytes = [](Name name) { return name.view(); };
  // Sorting puts the entries into the ascending order that append_ascending is given, but makes
  // the indexes in name_at_ and key_at stale. Nothing reads them from here on.
  std::ranges::sort(entries_, {}, [&](const NameCounts& c) { return by_bytes(c.name); });
  DistinctStats::NameEntries& names = stats.entries_.make_mut();
  std::size_t at = 0;
  names.append_ascending(entries_.size(), [&](auto& out, std::size_t n) {
    // The position lives outside the callback, so if the entries are asked for in several runs,
    // each run goes on where the last one ended.
    for (std::size_t end = at + n; at < end; ++at) {
      auto& keys = entries_[at].keys;
      std::ranges::sort(keys, {}, [&](const auto& entry) { return by_bytes(entry.first); });
      DistinctStats::KeyEntries shared;
      std::size_t k = 0;
      shared.append_ascending(keys.size(), [&](auto& key_out, std::size_t m) {
        for (std::size_t key_end = k + m; k < key_end; ++k) {
          key_out.emplace_back(keys[k].first, DistinctStats::SketchPtr::make(std::move(keys[k].second)));
        }
      });
      out.emplace_back(entries_[at].name, CowPtr<DistinctStats::KeyEntries>::make(std::move(shared)));
    }
  });
  // One draw covers the whole build, since no earlier state of these statistics was ever
  // published.
  stats.layout_ = names.empty() ? 0 : next_layout();
  // Emptied together, so that the builder can start over without an index pointing at an entry
  // that is gone.
  entries_.clear();
  name_at_.clear();
  last_ = 0;
  return stats;
}

}  // namespace zelk::store
