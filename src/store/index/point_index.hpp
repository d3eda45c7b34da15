// The POINT indexes of one entity kind: one uniform grid per (label or
// relationship type, property) scope.
//
// Every indexed entity is filed, with its whole point, under the cell that
// holds the point's x and y. The cell of a coordinate v is floor(v / cell
// size) as a signed 32-bit integer, saturating (below -2147483648 gives
// -2147483648, above 2147483647 gives 2147483647) and 0 for NaN; z and the
// reference system take no part, so points of every SRID share one grid and
// geographic points are filed by longitude and latitude in degrees.
//
// Lookups give candidates by cell only: every entity filed in a cell that the
// box touches, in ascending id order, which the caller tests exactly. A box
// does not wrap around the antimeridian; a caller wanting such a box asks for
// its two halves. A box of more than 100000 cells answers the whole scope
// rather than probe that many cells.
//
// Scopes are shared by the POINT indexes on the same pair (a user count, as
// for the text indexes); the first registration fixes the cell size. Copying
// a registry copies its scope map and names only; the grids are copy-on-write
// containers shared with the copy, and a write copies one trie path and one
// cell chunk. A registry is changed only by one owner holding it
// exclusively; copies may be read on other threads meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "store/cow/cow_map.hpp"
#include "store/cow/id_map.hpp"
#include "store/index/scoped_property_key.hpp"
#include "store/types/spatial.hpp"

namespace zelk::store {

// A point cell keeps up to 85 entries flat, chunks of up to 170 beyond.
template <>
struct IdMapBudget<ZelkPoint> {
  static constexpr std::size_t value = 85;
};

extern template class CowIdMap<ZelkPoint>;

// (column from x, row from y).
using CellKey = std::pair<std::int32_t, std::int32_t>;
// The entities filed in one cell, by id, with the points they were filed by.
using PointCell = CowIdMap<ZelkPoint>;

inline constexpr double kDefaultPointCellSize = 100.0;
// Boxes covering more cells than this answer the whole scope.
inline constexpr std::uint64_t kMaxProbedCells = 100000;

// The cell coordinate of one coordinate value.
std::int32_t point_cell_coordinate(double v, double cell_size) noexcept;
CellKey point_cell_of(double x, double y, double cell_size) noexcept;

// Same x, y and z bits (z absent on both or present on both) and the same
// SRID: the test that lets an update remove a filed point.
bool points_identical(const ZelkPoint& a, const ZelkPoint& b) noexcept;

class PointGrid {
 public:
  // A cell size that is not a positive finite number gives the default.
  explicit PointGrid(double cell_size = kDefaultPointCellSize) noexcept;

  double cell_size() const noexcept { return cell_size_; }
  std::uint64_t cell_count() const noexcept { return cells_.len(); }
  const PointCell* cell(CellKey key) const noexcept { return cells_.lookup(key); }
  const CowMap<CellKey, PointCell>& cells() const noexcept { return cells_; }

  // Files p under its cell: sets the id's entry there (replacing an earlier
  // entry of the id in that cell), creating the cell when needed. Entries of
  // the id in other cells are left alone.
  void insert(const ZelkPoint& p, std::uint64_t id);
  // Removes the id's entry from p's cell when the filed point is identical
  // to p, and the cell when it empties. True when an entry was removed.
  bool remove(const ZelkPoint& p, std::uint64_t id);

  // The ids filed in the cells from the cell of (min x, min y) to that of
  // (max x, max y), both ends included, ascending and without duplicates;
  // every filed id when that is more than kMaxProbedCells cells.
  std::vector<std::uint64_t> candidates_in_bbox(double min_x, double min_y, double max_x,
                                                double max_y) const;
  // Every filed id, ascending and without duplicates.
  std::vector<std::uint64_t> all_ids() const;
  // Whether some filed point has an SRID other than `srid`. The cells do
  // not tell reference systems apart, so a caller comparing points of one
  // SRID learns here whether the grid also holds points it cannot compare.
  bool holds_srid_other_than(std::uint32_t srid) const noexcept;

 private:
  // Counts the filed points of the SRID up (+1) or down (-1).
  void count_srid(std::uint32_t srid, int delta);

  CowMap<CellKey, PointCell> cells_;
  double cell_size_;
  // (SRID, number of filed points with it), for the SRIDs filed at least once.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> srid_counts_;
};

struct PointScope {
  PointGrid grid;
  std::uint32_t users = 0;  // POINT indexes using the scope (saturating)
};

// One (entity id, point) pair of a fill, in ascending id order.
struct PointEntry {
  std::uint64_t id = 0;
  ZelkPoint point;
};

class PointRegistry {
 public:
  PointRegistry() = default;

  // Registration of one more POINT index on (label, property): creates the
  // scope with an empty grid of that cell size when absent (a later index on
  // the same scope keeps the existing grid and its size) and raises its user
  // count (saturating). Created tells the caller to fill it; Shared means it
  // is already filled. An empty label is refused and creates nothing: it
  // would collide with the scope of unlabelled entities.
  ScopeActivation activate_scope(std::string_view label, std::string_view property, double cell_size);
  // Files each pair in the scope's grid; nothing when the scope has vanished.
  void fill(std::string_view label, std::string_view property, std::span<const PointEntry> entries);
  // The drop of one POINT index: lowers the user count (not below 0) and
  // removes the scope when the count was 0 or 1. True when it was removed.
  bool release_scope(std::string_view label, std::string_view property);

  // Upkeep of one entity's value of the property under one label: removes
  // the id's entry from old's cell when the filed point is identical to old,
  // then files new. An absent old or new is a value that is not a point.
  // Nothing happens when the scope does not exist.
  void update(std::string_view label, std::string_view property, std::uint64_t id,
              const std::optional<ZelkPoint>& old_point, const std::optional<ZelkPoint>& new_point);

  // True when some label of the list, tried in order, has a scope for the
  // property. Labels may be std::string, std::string_view or Name.
  template <class Labels>
  bool covers_any(const Labels& labels, std::string_view property) const {
    if (scopes_.empty()) return false;
    for (const auto& label : labels) {
      if (scope(scope_name_view(label), property) != nullptr) return true;
    }
    return false;
  }

  // Candidates of the box with opposite corners (x1, y1) and (x2, y2); each
  // axis is ordered, a NaN corner coordinate giving way to the other one.
  // Absent when the scope does not exist.
  std::optional<std::vector<std::uint64_t>> within_bbox(std::string_view label, std::string_view property,
                                                        double x1, double y1, double x2, double y2) const;
  // Candidates of the square (x - |r|, y - |r|) .. (x + |r|, y + |r|), in the
  // units of the coordinates. Absent when the scope does not exist.
  std::optional<std::vector<std::uint64_t>> within_distance(std::string_view label, std::string_view property,
                                                            double x, double y, double radius) const;
  // Whether the scope holds a point whose SRID is not `srid`; absent when
  // the scope does not exist.
  std::optional<bool> holds_srid_other_than(std::string_view label, std::string_view property,
                                            std::uint32_t srid) const;

  const PointScope* scope(std::string_view label, std::string_view property) const;
  std::size_t size() const noexcept { return scopes_.size(); }
  bool empty() const noexcept { return scopes_.empty(); }
  // The scope keys in ascending order.
  std::vector<ScopedPropertyKey> scope_keys() const;

 private:
  PointScope* scope_mut(std::string_view label, std::string_view property);
  ScopedPropertyMap<PointScope> scopes_;
};

}  // namespace zelk::store
