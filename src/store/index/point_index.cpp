/*
 * Files points in the cells of a uniform grid and answers box and distance queries with the ids
 * from the cells touched, leaving the exact test to the caller. The registry finds the grid by
 * label and property and forwards to it: a scope is activated empty, filled, kept current by
 * updates and erased on its last release. The grid has no map from id to cell, so an entry can be
 * removed only by giving the same point it was filed with. Per-SRID counts are kept beside the
 * cells, and each insertion or removal must change both.
 */
#include "store/index/point_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>

namespace zelk::store {

// Pairs with the extern template declaration in the header: the other translation units rely on
// this one instantiation when linking.
template class CowIdMap<ZelkPoint>;

std::int32_t point_cell_coordinate(double v, double cell_size) noexcept {
  // Rounding is downwards, not towards zero: with cell size 100, -50 falls in cell -1 and 50 in
  // cell 0. Truncation would put both in cell 0.
  double q = std::floor(v / cell_size);
  if (std::isnan(q)) return 0;
  // The bounds are tested before the cast because converting an out-of-range double to an integer
  // is undefined behaviour. A NaN would pass both tests, hence its own check first.
  if (q <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (q >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(q);
}

CellKey point_cell_of(double x, double y, double cell_size) noexcept {
  return CellKey{point_cell_coordinate(x, cell_size), point_cell_coordinate(y, cell_size)};
}

bool points_identical(const ZelkPoint& a, const ZelkPoint& b) noexcept {
  // Comparing bits lets a point with a NaN coordinate match itself, so it can be removed again. It
  // also makes 0.0 and -0.0 different, although both fall in cell 0.
  auto bits = [](double d) { return std::bit_cast<std::uint64_t>(d); };
  if (a.srid != b.srid || bits(a.x) != bits(b.x) || bits(a.y) != bits(b.y)) return false;
  if (a.z.has_value() != b.z.has_value()) return false;
  return !a.z || bits(*a.z) == bits(*b.z);
}

// ---- PointGrid --------------------------------------------------------------

PointGrid::PointGrid(double cell_size) noexcept
    : cell_size_(std::isfinite(cell_size) && cell_size > 0 ? cell_size : kDefaultPointCellSize) {}

void PointGrid::insert(const ZelkPoint& p, std::uint64_t id) {
  auto entry = cells_.entry(point_cell_of(p.x, p.y, cell_size_));
  PointCell& cell = entry.occupied() ? entry.value() : entry.insert(PointCell());
  // The entry about to be replaced gives up its count first, while its old SRID can still be read.
  // Filing the same point twice therefore leaves the counts unchanged, and changing an id from
  // SRID 1 to SRID 2 within a cell moves one count across.
  if (const ZelkPoint* filed = cell.get(id)) count_srid(filed->srid, -1);
  cell.insert(id, p);
  count_srid(p.srid, +1);
}

void PointGrid::count_srid(std::uint32_t srid, int delta) {
  auto it = std::find_if(srid_counts_.begin(), srid_counts_.end(),
                         [srid](const auto& c) { return c.first == srid; });
  if (it == srid_counts_.end()) {
    // Lowering an SRID that was never counted does nothing, and the decrement below stops at 0 so
    // the unsigned count cannot wrap.
    if (delta < 0) return;
    srid_counts_.emplace_back(srid, 0);
    it = std::prev(srid_counts_.end());
  }
  if (delta > 0) {
    ++it->second;
  } else if (it->second > 0) {
    --it->second;
  }
}

bool PointGrid::holds_srid_other_than(std::uint32_t srid) const noexcept {
  // Pairs whose count has fallen to 0 stay in the vector, so the count must be tested as well as
  // the SRID.
  return std::any_of(srid_counts_.begin(), srid_counts_.end(),
                     [srid](const auto& c) { return c.first != srid && c.second > 0; });
}

bool PointGrid::remove(const ZelkPoint& p, std::uint64_t id) {
  CellKey key = point_cell_of(p.x, p.y, cell_size_);
  // The checks use the read-only lookup, so a refused removal does not ask the copy-on-write map
  // for a writable cell.
  const PointCell* c = cells_.lookup(key);
  if (c == nullptr) return false;
  const ZelkPoint* filed = c->get(id);
  // The id may since have been filed in this cell with another point. That newer entry is kept.
  if (filed == nullptr || !points_identical(*filed, p)) return false;
  // The last entry takes its cell with it, so cells_.len() counts occupied cells only, which the
  // box query relies on when choosing how to search.
  if (c->len() == 1) {
    cells_.remove(key);
    // The filed point went away with its cell, so the SRID comes from p, which was just shown to
    // be identical.
    count_srid(p.srid, -1);
    return true;
  }
  PointCell* m = cells_.get_mut(key);
  check_invariant(m != nullptr, "a cell found by lookup is found for writing");
  m->remove(id);
  count_srid(p.srid, -1);
  return true;
}

std::vector<std::uint64_t> PointGrid::candidates_in_bbox(double min_x, double min_y, double max_x,
                                                         double max_y) const {
  std::int32_t c0 = point_cell_coordinate(min_x, cell_size_);
  std::int32_t c1 = point_cell_coordinate(max_x, cell_size_);
  std::int32_t r0 = point_cell_coordinate(min_y, cell_size_);
  std::int32_t r1 = point_cell_coordinate(max_y, cell_size_);
  // A range given backwards covers the cells between its ends.
  std::int64_t col_lo = std::min(c0, c1), col_hi = std::max(c0, c1);
  std::int64_t row_lo = std::min(r0, r1), row_hi = std::max(r0, r1);
  // Both ends count: with cell size 100, x from 50 to 250 covers columns 0 to 2, so 3. The 64-bit
  // bounds matter because the full 32-bit range has 4294967296 columns, and the loops below must
  // be able to step past 2147483647.
  std::uint64_t cols = static_cast<std::uint64_t>(col_hi - col_lo) + 1;
  std::uint64_t rows = static_cast<std::uint64_t>(row_hi - row_lo) + 1;
  std::uint64_t box_cells = 0;
  // A box saturated on both axes has 4294967296 columns and as many rows. That product wraps to 0
  // in 64 bits and would pass for a tiny box without the overflow check.
  if (__builtin_mul_overflow(cols, rows, &box_cells) || box_cells > kMaxProbedCells) return all_ids();

  std::vector<std::uint64_t> out;
  auto collect = [&out](const PointCell& cell) {
    cell.for_each_chunk([&out](auto entries) {
      for (const auto& e : entries) out.push_back(e.id);
    });
  };
  if (box_cells <= cells_.len()) {
    for (std::int64_t col = col_lo; col <= col_hi; ++col) {
      for (std::int64_t row = row_lo; row <= row_hi; ++row) {
        const PointCell* cell =
            cells_.lookup(CellKey{static_cast<std::int32_t>(col), static_cast<std::int32_t>(row)});
        if (cell != nullptr) collect(*cell);
      }
    }
  } else {
    // Fewer occupied cells than cells in the box: walking the occupied ones
    // and keeping those inside finds the same cells with fewer probes.
    cells_.for_each([&](const CellKey& key, const PointCell& cell) {
      if (key.first >= col_lo && key.first <= col_hi && key.second >= row_lo && key.second <= row_hi) {
        collect(cell);
      }
    });
  }
  // An id can be filed in several cells, because insert leaves its entries elsewhere alone.
  // std::unique drops only adjacent duplicates, so the sort must come first.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::uint64_t> PointGrid::all_ids() const {
  std::vector<std::uint64_t> out;
  cells_.for_each([&out](const CellKey&, const PointCell& cell) {
    cell.for_each_chunk([&out](auto entries) {
      for (const auto& e : entries) out.push_back(e.id);
    });
  });
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// ---- PointRegistry ----------------------------------------------------------

const PointScope* PointRegistry::scope(std::string_view label, std::string_view property) const {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  return it == scopes_.end() ? nullptr : &it->second;
}

PointScope* PointRegistry::scope_mut(std::string_view label, std::string_view property) {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  return it == scopes_.end() ? nullptr : &it->second;
}

ScopeActivation PointRegistry::activate_scope(std::string_view label, std::string_view property,
                                              double cell_size) {
  if (label.empty()) return ScopeActivation::Refused;
  // try_emplace leaves an existing scope untouched, so the cell size of a later call is ignored. A
  // first call with 50 answers Created with one user; a second with 200 answers Shared with two
  // users, and the grid stays at 50.
  auto [it, inserted] = scopes_.try_emplace(ScopedPropertyKey{std::string(label), std::string(property)},
                                            PointScope{PointGrid(cell_size), 0});
  PointScope& s = it->second;
  std::uint32_t before = s.users;
  if (s.users != std::numeric_limits<std::uint32_t>::max()) ++s.users;
  return before == 0 ? ScopeActivation::Created : ScopeActivation::Shared;
}

void PointRegistry::fill(std::string_view label, std::string_view property, std::span<const PointEntry> entries) {
  PointScope* s = scope_mut(label, property);
  if (s == nullptr) return;
  // Entries are added to what the grid already holds; nothing is cleared first.
  for (const PointEntry& e : entries) s->grid.insert(e.point, e.id);
}

bool PointRegistry::release_scope(std::string_view label, std::string_view property) {
  auto it = scopes_.find(ScopedPropertyKeyView(label, property));
  if (it == scopes_.end()) return false;
  // Including 0 keeps the decrement below from wrapping. With two users, the first release lowers
  // the count to 1 and answers false, and the second erases the scope with its grid.
  if (it->second.users <= 1) {
    scopes_.erase(it);
    return true;
  }
  --it->second.users;
  return false;
}

void PointRegistry::update(std::string_view label, std::string_view property, std::uint64_t id,
                           const std::optional<ZelkPoint>& old_point, const std::optional<ZelkPoint>& new_point) {
  PointScope* s = scope_mut(label, property);
  if (s == nullptr) return;
  // Filing an identical point replaces the entry the removal would take out.
  bool same = old_point && new_point && points_identical(*old_point, *new_point);
  // The old cell is computed from old_point, so it must be the point that was filed. With cell
  // size 100, moving an id from (50, 50) to (250, 50) takes it out of cell (0, 0) and files it in
  // (2, 0).
  if (old_point && !same) s->grid.remove(*old_point, id);
  if (new_point) s->grid.insert(*new_point, id);
}

namespace {

// The smaller and larger of two corner coordinates; a NaN gives way to the
// other value (both NaN stay NaN).
std::pair<double, double> ordered_axis(double a, double b) noexcept {
  // NaN is handled before std::min and std::max, whose result would otherwise depend on the
  // argument order.
  if (std::isnan(a)) return {b, b};
  if (std::isnan(b)) return {a, a};
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

std::optional<std::vector<std::uint64_t>> PointRegistry::within_bbox(std::string_view label,
                                                                     std::string_view property, double x1,
                                                                     double y1, double x2, double y2) const {
  const PointScope* s = scope(label, property);
  if (s == nullptr) return std::nullopt;
  // An axis with NaN at both ends stays NaN and maps to cell coordinate 0, where points with a NaN
  // coordinate are filed too.
  auto [min_x, max_x] = ordered_axis(x1, x2);
  auto [min_y, max_y] = ordered_axis(y1, y2);
  return s->grid.candidates_in_bbox(min_x, min_y, max_x, max_y);
}

std::optional<std::vector<std::uint64_t>> PointRegistry::within_distance(std::string_view label,
                                                                         std::string_view property, double x,
                                                                         double y, double radius) const {
  const PointScope* s = scope(label, property);
  if (s == nullptr) return std::nullopt;
  double r = std::fabs(radius);
  // The square encloses the circle, so its corners give candidates that are too far away: with
  // radius 100 around (0, 0), the point (90, 90) is returned although its distance is about 127.
  // An infinite radius around a finite centre saturates both axes and returns the whole scope.
  return s->grid.candidates_in_bbox(x - r, y - r, x + r, y + r);
}

std::optional<bool> PointRegistry::holds_srid_other_than(std::string_view label,
                                                         std::string_view property,
                                                         std::uint32_t srid) const {
  const PointScope* s = scope(label, property);
  // An absent answer means there is no such scope, which differs from false, where the scope
  // exists but holds no point of another SRID.
  if (s == nullptr) return std::nullopt;
  return s->grid.holds_srid_other_than(srid);
}

std::vector<ScopedPropertyKey> PointRegistry::scope_keys() const {
  std::vector<ScopedPropertyKey> out;
  out.reserve(scopes_.size());
  for (const auto& [key, s] : scopes_) out.push_back(key);
  // Sorting here makes the result independent of the map's iteration order.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace zelk::store
