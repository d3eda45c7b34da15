// Distinct-value statistics: per (label or relationship type, property key),
// an estimate of how many distinct values the key takes, kept current on
// every write without scanning.
//
// Each pair owns a DistinctSketch: a matrix of counters (one row of 64 per
// level) fed with a 64-bit hash of every stored value. Because the sketch
// counts how often each cell was hit, a removal undoes an add exactly, so
// deletes and overwrites keep the estimate right; the estimate itself is
// cached and recomputed only when a cell becomes empty or non-empty.
//
// DistinctStats holds the sketches of one entity kind (node labels or
// relationship types). Copying it is cheap: the copy shares the sketches and
// the published cache with its source, and a writer copies on write the
// outer vector, one name's key vector and one sketch, and only when another
// copy still shares them. The writing operations require exclusive access to
// the statistics they change; distinct_values() and the other readers may run
// on any number of threads at once.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <unordered_map>
#include <vector>

#include "store/cow/cow_ord_map.hpp"
#include "store/cow/cow_ptr.hpp"
#include "util/fork_guard.hpp"
#include "store/types/graph.hpp"
#include "store/types/name.hpp"
#include "store/types/property_map.hpp"
#include "store/types/property_value.hpp"

namespace zelk::store {

// The value hash. Folds values into a 64-bit state (starting at 0): writing a
// word w sets state = (rotl(state, 5) ^ w) * 0x517cc1b727220a95. Equal
// values fold alike (0.0 and -0.0 too, a byte string whatever its
// segmentation); an Int and a Float never do; date-times fold by instant,
// offset and zone. NaN, durations, points, vectors, and lists or maps holding
// one of them anywhere cannot be hashed.
class Mix {
 public:
  static constexpr std::uint64_t kMultiplier = 0x517cc1b727220a95ULL;

  std::uint64_t state = 0;

  void write(std::uint64_t word) noexcept;
  // Folds `v` into the state. False when the value cannot be hashed, in which
  // case the state is meaningless and the value must be skipped.
  bool value(const PropertyValue& v) noexcept;

  // The 64-bit finalizer every hash goes through before it reaches a sketch.
  static std::uint64_t finalize(std::uint64_t h) noexcept;
};

// The finalized hash of `v` as the sketches count it, or nothing when the
// value cannot be hashed (such values are skipped by every statistics
// operation).
std::optional<std::uint64_t> distinct_hash(const PropertyValue& v) noexcept;

// The sketch cell of a finalized hash: level = trailing zeros of
// (h | 2^39), 0 to 39; bucket = h >> 58, 0 to 63.
inline constexpr std::size_t kSketchLevels = 40;
inline constexpr std::size_t kSketchBuckets = 64;
std::size_t sketch_level(std::uint64_t h) noexcept;
std::size_t sketch_bucket(std::uint64_t h) noexcept;

// The counter matrix of a sketch: rows of 64 counters, 16 bits each until a
// counter must hold more than 65535, then 32 bits each for good.
class Counters {
 public:
  static constexpr std::uint32_t kNarrowMax = 0xFFFF;
  static constexpr std::uint32_t kWideMax = 0xFFFFFFFF;

  std::size_t rows() const noexcept { return wide_ ? wide_rows_.size() : narrow_rows_.size(); }
  bool wide() const noexcept { return wide_; }
  // Requires row < rows(), bucket < 64.
  std::uint32_t get(std::size_t row, std::size_t bucket) const noexcept;

  // Truncates to `n` rows, or appends zeroed rows of the current width.
  void resize(std::size_t n);
  // Stores `value` at (row, bucket), first widening the whole matrix when a
  // narrow one cannot hold it. Requires row < rows(), bucket < 64.
  void set(std::size_t row, std::size_t bucket, std::uint32_t value);

 private:
  std::vector<std::array<std::uint16_t, kSketchBuckets>> narrow_rows_;
  std::vector<std::array<std::uint32_t, kSketchBuckets>> wide_rows_;
  bool wide_ = false;
};

// A removable counting sketch of distinct finalized hashes.
class DistinctSketch {
 public:
  // Counts one finalized hash.
  void add(std::uint64_t h);
  // Counts counts[level][bucket] hashes of each cell at once, `total` of
  // them in all: the sketch ends as adding that many hashes of each cell
  // one by one leaves it.
  using CellCounts = std::array<std::array<std::uint64_t, kSketchBuckets>, kSketchLevels>;
  void add_counts(const CellCounts& counts, std::uint64_t total);
  // Uncounts one finalized hash. Nothing happens (and false is returned) when
  // the sketch does not hold it: a level at or above levels(), or a zero
  // counter.
  bool remove(std::uint64_t h);

  std::uint64_t total() const noexcept { return total_; }
  std::uint64_t estimate() const noexcept { return estimate_; }
  std::uint8_t levels() const noexcept { return levels_; }
  std::uint8_t occupancy(std::size_t level) const noexcept { return occupancy_[level]; }
  const Counters& counters() const noexcept { return counters_; }

  // The estimator over the per-level occupancies of the levels in use
  // (occupancy.size() is the number of levels, at most 40; each entry 0..64).
  static std::uint64_t estimate_for(std::span<const std::uint8_t> occupancy) noexcept;

 private:
  void recompute_estimate() noexcept;

  Counters counters_;
  std::uint64_t total_ = 0;
  std::array<std::uint8_t, kSketchLevels> occupancy_{};
  std::uint64_t estimate_ = 0;
  std::uint8_t levels_ = 0;
};

// The planner's view: (label or type, property key) -> estimated distinct
// values.
using DistinctValues = std::map<std::pair<std::string, std::string>, std::uint64_t, std::less<>>;

// Draws a fresh layout number from the process-wide counter (starts at 1;
// two draws never give the same number).
std::uint64_t next_layout() noexcept;

class DistinctBuilder;

class DistinctStats {
 public:
  using SketchPtr = CowPtr<DistinctSketch>;
  // One name's sketches, ordered by key bytes. An ordered copy-on-write
  // map: a new key or a removed one costs O(log n), not a shift of the
  // keys after it, and a write after a copy copies one part of it.
  using KeyEntries = CowOrdMap<Name, SketchPtr>;
  // Every name's entry, ordered by name bytes.
  using NameEntries = CowOrdMap<Name, CowPtr<KeyEntries>>;

  // The last answer of distinct_values(), shared by every copy of the
  // statistics: the estimates in entry order, the map built from them and
  // the layout they belong to.
  struct Published {
    std::vector<std::uint64_t> estimates;
    std::shared_ptr<const DistinctValues> map;
    std::uint64_t layout = 0;
  };

  // Empty statistics: no entries, a new empty cache, layout 0.
  DistinctStats();
  // A copy shares the entries and the published cache; layout is copied.
  // (No move operations: a moved-from value would lose its cache, so moving
  // copies, which costs two counter increments.)
  DistinctStats(const DistinctStats&) = default;
  DistinctStats& operator=(const DistinctStats&) = default;
  ~DistinctStats() = default;

  // Counts every hashable value of `props` under (name, key), creating the
  // entries that are missing. Nothing changes when no value can be hashed.
  void add_all(Name name, const PropertyMap& props);
  // add_all(name, record.properties) for each record in turn (records of
  // one relationship type, or of one label): the same counts, entries and
  // layout draws, with the name's entry and each key's sketch found once
  // for the whole span instead of once per record.
  void add_all_records(Name name, std::span<const RelationshipRecord> records);
  void add_all_records(Name name, std::span<const NodeRecord> records);
  // Uncounts `value` from (name, key). When the sketch then counts nothing
  // its entry goes, and the name's entry with its last key. Nothing changes
  // when the value cannot be hashed or the pair has no sketch.
  void remove(Name name, Name key, const PropertyValue& value);
  // remove(name, key, value) for every property of `props`.
  void remove_all(Name name, const PropertyMap& props);
  // A property of (name, key) goes from `previous` (null: it had none) to
  // `value`. Nothing changes when both hash alike; otherwise the previous
  // value is removed and the new one counted (when it can be hashed).
  void replace(Name name, Name key, const PropertyValue* previous, const PropertyValue& value);

  // The current estimate of every (name, key) entry. The answer is cached:
  // while nothing changed, every call returns the same shared map.
  std::shared_ptr<const DistinctValues> distinct_values() const;
  // (name, key, estimate) for every entry, in entry order.
  std::vector<std::tuple<Name, Name, std::uint64_t>> estimates() const;

  // The sketch of (name, key), or null.
  const DistinctSketch* sketch(std::string_view name, std::string_view key) const noexcept;
  const NameEntries& entries() const noexcept { return *entries_; }
  bool empty() const noexcept { return entries_->empty(); }
  // 0 for statistics that never held an entry; otherwise the number drawn at
  // the last change of the set of entries.
  std::uint64_t layout() const noexcept { return layout_; }

 private:
  friend class DistinctBuilder;

  struct PublishedCell {
    std::mutex mutex;
    Published value;
    // The fork generation the mutex was made in (see
    // util::fork_guard::renew_if_inherited).
    std::atomic<std::uint64_t> made_in{util::fork_guard::generation()};
  };

  // Counts `h` under (entry of name, key), inserting the key's sketch when
  // missing; true when it inserted. `keys` must be exclusively owned.
  static bool add_to_keys(KeyEntries& keys, Name key, std::uint64_t h);
  // The name's keys in the exclusively owned outer map, made this owner's
  // own, inserted when missing (`inserted` set then).
  static KeyEntries& keys_of(NameEntries& names, Name name, bool& inserted);
  template <class Record>
  void add_records(Name name, std::span<const Record> records);
  // add_records for a large batch of records: the hashes are counted per
  // cell in parts side by side, then added to the sketches at once.
  template <class Record>
  void add_records_in_parts(Name name, std::span<const Record> records);
  // add_records_in_parts for a large batch (off a forked child), else add_records.
  template <class Record>
  void add_records_batch(Name name, std::span<const Record> records);
  // Counts one finalized hash under (name, key); true when an entry was made.
  bool add_hash(Name name, Name key, std::uint64_t h);
  void remove_hash(Name name, Name key, std::uint64_t h);

  CowPtr<NameEntries> entries_;
  std::shared_ptr<PublishedCell> published_;
  std::uint64_t layout_ = 0;
};

// Builds DistinctStats in bulk (snapshot loading): feed every record's
// properties under each of its labels (or its type), then finish().
class DistinctBuilder {
 public:
  // Counts every hashable value of `props` under (name, key).
  void add_all(Name name, const PropertyMap& props);
  // The statistics: a fresh cache, and a fresh layout when there is an
  // entry, else 0. The builder is empty afterwards.
  DistinctStats finish();

 private:
  // Each name's sketches, names and keys in the order first met; each
  // found by a hash lookup, and sorted once by finish().
  struct NameCounts {
    Name name;
    std::vector<std::pair<Name, DistinctSketch>> keys;
    std::unordered_map<Name, std::size_t> key_at;
  };
  std::vector<NameCounts> entries_;
  std::unordered_map<Name, std::size_t> name_at_;
  std::size_t last_ = 0;  // index of the name used last (valid when < size)
};

}  // namespace zelk::store
