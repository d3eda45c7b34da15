/*
 * Exercises a spatial index in two layers: a grid that files (id, point) entries by the cell their
 * x and y fall in, and a registry that keeps one such grid per label and property scope. Lookups
 * answer with the ids filed in the cells a box touches, so they are candidates that may lie
 * outside the box, and callers still have to compare exactly. The early tests pin down hand-worked
 * cells and edge cases. The later ones drive random histories from fixed seeds and hold a std::map
 * model next to the index, then compare the two cell by cell through the dump helpers.
 */
#include "store/index/point_index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace zelk::store {
namespace {

using Ids = std::vector<std::uint64_t>;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

ZelkPoint pt(double x, double y, std::uint32_t srid = kSridCartesian) { return ZelkPoint{x, y, std::nullopt, srid}; }

// Every cell with its (id, point) entries, in a canonical form.
using GridDump = std::map<CellKey, std::vector<std::pair<std::uint64_t, std::string>>>;
// Points are held as their debug() text because a NaN coordinate is not equal to itself, which
// would make two matching dumps differ.
GridDump dump(const PointGrid& g) {
  GridDump out;
  g.cells().for_each([&](const CellKey& key, const PointCell& cell) {
    // Creating the key before visiting the entries records a cell even when it is empty, so an
    // emptied cell left behind shows up as a difference.
    auto& entries = out[key];
    cell.for_each([&](std::uint64_t id, const ZelkPoint& p) { entries.emplace_back(id, p.debug()); });
  });
  return out;
}

// What the grid of a scope holding these points must be.
GridDump expected_grid(const std::map<std::uint64_t, ZelkPoint>& points, double cell_size) {
  // Walking the map yields ascending ids, so the comparison with dump() also demands that a cell
  // visits its entries in id order.
  GridDump out;
  for (const auto& [id, p] : points) out[point_cell_of(p.x, p.y, cell_size)].emplace_back(id, p.debug());
  return out;
}

// The cell size is read from the grid itself, so this checks where points are filed but not
// whether the size is right; other tests check that.
void expect_grid_matches(const PointGrid& g, const std::map<std::uint64_t, ZelkPoint>& points) {
  GridDump want = expected_grid(points, g.cell_size());
  EXPECT_EQ(dump(g), want);
  EXPECT_EQ(g.cell_count(), want.size());
}

// The cell is the floor of coordinate / size, not truncation: -0.1 / 100 is -0.001 and gives -1,
// and -100.5 / 100 gives -2. Quotients beyond the int32 range stick at its ends, and NaN goes to
// 0.
TEST(PointGrid, CellRule) {
  struct Case {
    double x, y, size;
    CellKey cell;
  };
  // The values near the int32 limits separate flooring from clamping. 2147483646.5 floors to one
  // below kMax, while -2147483647.5 floors to exactly kMin without being clamped. In the last case
  // 1.0 / 1e-320 exceeds the largest double and becomes infinity, which must still end at kMax.
  const std::vector<Case> cases = {
      {0, 0, 100, {0, 0}},
      {99.9, 99.9, 100, {0, 0}},
      {-0.1, 5, 100, {-1, 0}},
      {100, 100, 100, {1, 1}},
      {150, -20, 100, {1, -1}},
      {100, 0, 100, {1, 0}},
      {-0.5, 99.9, 100, {-1, 0}},
      {-100, -100.5, 100, {-1, -2}},
      {kNaN, 7, 1, {0, 7}},
      {1e300, -1e300, 1, {kMax, kMin}},
      {kInf, -kInf, 100, {kMax, kMin}},
      {2147483647.5, -2147483648.5, 1, {kMax, kMin}},
      {2147483646.5, -2147483647.5, 1, {2147483646, kMin}},
      {1.0, 1.0, 1e-320, {kMax, kMax}},  // a tiny cell size overflows the quotient
  };
  for (const Case& c : cases) {
    EXPECT_EQ(point_cell_of(c.x, c.y, c.size), c.cell) << c.x << "," << c.y << " / " << c.size;
  }
}

TEST(PointGrid, CellSizeMustBePositiveAndFinite) {
  // A size that cannot serve as a divisor is replaced by the default of 100 rather than reported.
  for (double bad : {0.0, -5.0, kNaN, kInf, -kInf}) EXPECT_EQ(PointGrid(bad).cell_size(), 100.0) << bad;
  EXPECT_EQ(PointGrid(0.5).cell_size(), 0.5);
  EXPECT_EQ(PointGrid().cell_size(), 100.0);
}

TEST(PointGrid, InsertFilesByCellOnly) {
  PointGrid g;
  g.insert(pt(1, 2), 1);
  g.insert(pt(5, 6), 1);  // same cell: replaces, no new cell
  EXPECT_EQ(g.cell_count(), 1u);
  ASSERT_NE(g.cell({0, 0}), nullptr);
  EXPECT_EQ(g.cell({0, 0})->len(), 1u);
  EXPECT_TRUE(points_identical(*g.cell({0, 0})->get(1), pt(5, 6)));

  // insert() does not look for the id in other cells, so moving a point takes a remove() of the
  // old one as well. Here 500 / 100 puts the new entry in cell (5, 5) while the one in (0, 0)
  // stays.
  g.insert(pt(500, 500), 1);  // another cell, without removal: filed twice
  EXPECT_EQ(g.cell_count(), 2u);
  EXPECT_TRUE(g.cell({0, 0})->contains(1));
  EXPECT_TRUE(g.cell({5, 5})->contains(1));
  EXPECT_EQ(g.candidates_in_bbox(0, 0, 1000, 1000), Ids{1});  // listed once

  g.insert(ZelkPoint{1, 2, 3.0, kSridCartesian3d}, 2);  // z takes no part
  g.insert(pt(1, 2, kSridWgs84), 3);                   // nor the reference system
  EXPECT_EQ(g.cell({0, 0})->ids(), (Ids{1, 2, 3}));
}

// remove() finds the cell from the coordinates it is given and then wants the filed point to be
// identical, z and SRID included. On a mismatch it returns false and leaves the entry in place.
TEST(PointGrid, RemoveNeedsTheIdenticalPoint) {
  PointGrid g;
  g.insert(ZelkPoint{1, 2, 3.0, kSridCartesian3d}, 1);
  g.insert(pt(1, 2), 2);
  EXPECT_FALSE(g.remove(pt(1, 2), 1));                                  // z differs
  EXPECT_FALSE(g.remove(ZelkPoint{1, 2, 3.0, kSridWgs84_3d}, 1));       // SRID differs
  // Doubles near 3.0 are about 4.4e-16 apart, so adding 1e-15 really yields a different value
  // instead of rounding back to 3.0.
  EXPECT_FALSE(g.remove(ZelkPoint{1, 2, 3.0 + 1e-15, kSridCartesian3d}, 1));  // bits differ
  EXPECT_FALSE(g.remove(pt(1, 2), 3));                                  // no such entry
  EXPECT_FALSE(g.remove(pt(900, 2), 2));                                // no such cell
  EXPECT_TRUE(g.remove(ZelkPoint{1, 2, 3.0, kSridCartesian3d}, 1));
  EXPECT_EQ(g.cell({0, 0})->ids(), Ids{2});
  EXPECT_TRUE(g.remove(pt(1, 2), 2));
  EXPECT_EQ(g.cell_count(), 0u);  // an emptied cell goes

  // NaN coordinates: identical by their bits.
  g.insert(pt(kNaN, 1), 4);
  // NaN puts x in column 0, so the entry is found in cell (0, 0). A comparison with == would never
  // match it, and the entry could not be removed.
  EXPECT_TRUE(g.remove(pt(kNaN, 1), 4));
  EXPECT_EQ(g.cell_count(), 0u);
}

// The 86th entry of a cell turns its flat vector into a chunk tree; answers
// are the same before and after.
TEST(PointGrid, CrowdedCellKeepsItsAnswers) {
  // With a cell size of 1000, the points (0, 0) to (299, 299) all share cell (0, 0).
  PointGrid g(1000);
  Ids all;
  for (std::uint64_t id = 0; id < 300; ++id) {
    g.insert(pt(static_cast<double>(id), static_cast<double>(id)), id * 2);
    all.push_back(id * 2);
    const PointCell* cell = g.cell({0, 0});
    // Ids start at 0, so after id 84 the cell holds 85 entries and is still flat; id 85 brings the
    // 86th.
    EXPECT_EQ(cell->shape(), id < 85 ? PointCell::Shape::Flat : PointCell::Shape::Tree) << id;
    if (id == 84 || id == 85 || id == 299) {
      // The box covers just two of the points, yet the whole cell is returned, because candidates
      // are not filtered by coordinates.
      EXPECT_EQ(g.candidates_in_bbox(0, 0, 1, 1), all);
    }
  }
}

// With a cell size of 1, cell numbers are simply floored coordinates. A box of up to 100000 cells
// is answered from its cells; beyond that the grid returns all its ids. 316 x 316 is 99856, while
// 1001 x 1001 is 1002001.
TEST(PointGrid, BoxesOverManyCellsAnswerTheWholeScope) {
  PointGrid g(1);
  g.insert(pt(0.5, 0.5), 1);
  g.insert(pt(5000, 5000), 2);
  g.insert(pt(-5000, 3), 3);
  // 316 x 316 cells fit under the limit; 1001 x 1001 do not.
  EXPECT_EQ(g.candidates_in_bbox(0, 0, 315, 315), Ids{1});
  EXPECT_EQ(g.candidates_in_bbox(0, 0, 1000, 1000), (Ids{1, 2, 3}));
  EXPECT_EQ(g.candidates_in_bbox(0, 0, 99999, 0), Ids{1});   // 100000 cells in one row
  // One column more makes 100001 cells, so the limit itself is still inclusive.
  EXPECT_EQ(g.candidates_in_bbox(0, 0, 100000, 0), (Ids{1, 2, 3}));
  // The product would be 2^64, which wraps to 0 in 64-bit unsigned arithmetic and would then look
  // like a small box.
  EXPECT_EQ(g.candidates_in_bbox(-kInf, -kInf, kInf, kInf), (Ids{1, 2, 3}));  // 2^32 x 2^32 overflows
  EXPECT_EQ(g.candidates_in_bbox(-1e300, 0, 1e300, 0), (Ids{1, 2, 3}));
  EXPECT_EQ(g.candidates_in_bbox(kNaN, kNaN, kNaN, kNaN), Ids{1});  // cell (0, 0)
  EXPECT_EQ(g.candidates_in_bbox(10, 10, 0, 0), Ids{1});  // ends given backwards
  EXPECT_EQ(PointGrid().candidates_in_bbox(0, 0, 1e9, 1e9), Ids{});
}

PointRegistry registry_with(const std::map<std::uint64_t, ZelkPoint>& points, double cell_size = 100) {
  PointRegistry r;
  // A non-fatal check is used because the ASSERT macros can only appear in functions returning
  // void. The scope must be active before fill(), which drops entries for an unknown scope.
  EXPECT_EQ(r.activate_scope("L", "p", cell_size), ScopeActivation::Created);
  std::vector<PointEntry> entries;
  for (const auto& [id, p] : points) entries.push_back(PointEntry{id, p});
  r.fill("L", "p", entries);
  return r;
}

TEST(PointRegistry, BoxAndDistanceLookups) {
  // With cells of 100, ids 1 and 5 share (0, 0), 2 is in (1, 1), 3 in (2, 2), 4 in (-1, -1) and 6
  // in (0, 3).
  PointRegistry r = registry_with({{1, pt(10, 10)},
                                   {2, pt(120, 120)},
                                   {3, pt(250, 250)},
                                   {4, pt(-50, -50)},
                                   {5, pt(10, 10, kSridWgs84)},
                                   {6, pt(3.5, 350)}});
  struct Case {
    const char* what;
    std::optional<Ids> got;
    std::optional<Ids> want;
  };
  // Box 0..101 reaches cell (1, 1), so id 2 at (120, 120) is a candidate though it lies outside. A
  // NaN end takes the value of the other end: x becomes 3..3, column 0, and y 0..400 covers rows 0
  // to 4, giving 1, 5 and 6. Radius 2 around 199 spans 197..201, hence columns 1 and 2. A missing
  // index gives nullopt, which differs from an empty answer.
  const std::vector<Case> cases = {
      {"corners in either order", r.within_bbox("L", "p", 250, 250, 0, 0), Ids{1, 2, 3, 5}},
      {"same box", r.within_bbox("L", "p", 0, 0, 250, 250), Ids{1, 2, 3, 5}},
      {"boundary cell outside the box", r.within_bbox("L", "p", 0, 0, 101, 101), Ids{1, 2, 5}},
      {"NaN corner gives way", r.within_bbox("L", "p", kNaN, 0, 3.0, 400), Ids{1, 5, 6}},
      {"negative cells", r.within_bbox("L", "p", -1, -1, -0.5, -0.5), Ids{4}},
      {"negative radius", r.within_distance("L", "p", 10, 10, -5), Ids{1, 5}},
      {"positive radius", r.within_distance("L", "p", 10, 10, 5), Ids{1, 5}},
      {"zero radius: the centre's cell", r.within_distance("L", "p", 199, 199, 0), Ids{2}},
      {"radius across cells", r.within_distance("L", "p", 199, 199, 2), Ids{2, 3}},
      {"no index on the property", r.within_bbox("L", "q", 0, 0, 1, 1), std::nullopt},
      {"no index on the label", r.within_distance("M", "p", 0, 0, 1), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(PointRegistry, UpdateMovesPoints) {
  PointRegistry r = registry_with({{1, pt(10, 10)}, {2, pt(20, 20)}});
  // The old point is what locates the entry to remove, so the caller has to pass exactly what was
  // filed.
  r.update("L", "p", 1, pt(10, 10), pt(500, 500));
  expect_grid_matches(r.scope("L", "p")->grid, {{1, pt(500, 500)}, {2, pt(20, 20)}});
  r.update("L", "p", 2, pt(20, 20), std::nullopt);  // to a value that is not a point
  expect_grid_matches(r.scope("L", "p")->grid, {{1, pt(500, 500)}});
  EXPECT_EQ(r.scope("L", "p")->grid.cell({0, 0}), nullptr);

  // An old point that is not the filed one removes nothing; new is filed.
  r.update("L", "p", 1, pt(500, 500, kSridWgs84), pt(30, 30));
  // The id is now filed in both (5, 5) and (0, 0), yet the lookup lists it once.
  EXPECT_EQ(r.within_bbox("L", "p", 0, 0, 1000, 1000), Ids{1});
  EXPECT_TRUE(r.scope("L", "p")->grid.cell({5, 5})->contains(1));
  EXPECT_TRUE(r.scope("L", "p")->grid.cell({0, 0})->contains(1));

  r.update("L", "p", 3, std::nullopt, pt(30, 31));  // from a value that is not a point
  r.update("L", "p", 3, pt(30, 31), pt(30, 31));    // unchanged
  EXPECT_EQ(r.scope("L", "p")->grid.cell({0, 0})->ids(), (Ids{1, 3}));

  r.update("L", "q", 9, std::nullopt, pt(1, 1));  // no scope: nothing
  r.update("M", "p", 9, std::nullopt, pt(1, 1));
  // size() counts scopes, so an update for an unindexed property or label must not create one.
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r.within_bbox("L", "p", 0, 0, 99, 99), (Ids{1, 3}));
}

// The grid files every SRID together; the scope still knows whether it
// holds a point that a comparison in another SRID cannot use, through
// inserts, replacements in one cell, moves and removals.
TEST(PointRegistry, KnowsWhetherItHoldsAnotherSrid) {
  PointRegistry r = registry_with({{1, pt(10, 10)}, {2, pt(20, 20)}});
  EXPECT_EQ(r.holds_srid_other_than("L", "p", kSridCartesian), false);
  EXPECT_EQ(r.holds_srid_other_than("L", "p", kSridWgs84), true);
  EXPECT_EQ(r.holds_srid_other_than("M", "p", kSridCartesian), std::nullopt);

  // Both points fall in cell (0, 0); just the SRID changes, so the scope's answer cannot depend on
  // cells being created or dropped.
  r.update("L", "p", 2, pt(20, 20), pt(20, 20, kSridWgs84));
  EXPECT_EQ(r.holds_srid_other_than("L", "p", kSridCartesian), true);
  EXPECT_EQ(r.holds_srid_other_than("L", "p", kSridWgs84), true);
  r.update("L", "p", 2, pt(20, 20, kSridWgs84), std::nullopt);
  EXPECT_EQ(r.holds_srid_other_than("L", "p", kSridCartesian), false);

  // A point filed again in its own cell replaces the entry and its count.
  PointGrid g;
  g.insert(pt(1, 1), 7);
  // This replaces id 7 without a remove(), so the Cartesian point has to leave the SRID count
  // here; otherwise the next check would still see it.
  g.insert(pt(2, 2, kSridWgs84), 7);
  EXPECT_FALSE(g.holds_srid_other_than(kSridWgs84));
  EXPECT_TRUE(g.holds_srid_other_than(kSridCartesian));
  EXPECT_TRUE(g.remove(pt(2, 2, kSridWgs84), 7));
  EXPECT_FALSE(g.holds_srid_other_than(kSridCartesian));
  EXPECT_FALSE(g.holds_srid_other_than(kSridWgs84));
}

TEST(PointRegistry, ScopesAreSharedAndKeepTheirCellSize) {
  PointRegistry r;
  EXPECT_EQ(r.activate_scope("L", "p", 25), ScopeActivation::Created);
  // A second activation adds a user to the existing scope and ignores the requested size, since a
  // new size would change the cell of points already filed.
  EXPECT_EQ(r.activate_scope("L", "p", 7), ScopeActivation::Shared);
  EXPECT_EQ(r.scope("L", "p")->grid.cell_size(), 25);
  EXPECT_EQ(r.scope("L", "p")->users, 2u);
  EXPECT_EQ(r.activate_scope("L", "q", -1), ScopeActivation::Created);
  EXPECT_EQ(r.scope("L", "q")->grid.cell_size(), 100);

  EXPECT_TRUE(r.covers_any(std::vector<std::string>{"K", "L"}, "p"));
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{"K"}, "p"));
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{}, "p"));

  // Two activations need two releases. The first returns false and keeps the scope; the second
  // returns true and removes it.
  EXPECT_FALSE(r.release_scope("L", "p"));
  EXPECT_NE(r.scope("L", "p"), nullptr);
  EXPECT_TRUE(r.release_scope("L", "p"));
  EXPECT_EQ(r.within_bbox("L", "p", 0, 0, 1, 1), std::nullopt);
  r.fill("L", "p", std::vector<PointEntry>{{1, pt(0, 0)}});  // the scope has gone: dropped
  EXPECT_EQ(r.scope("L", "p"), nullptr);
  EXPECT_EQ(r.scope_keys(), (std::vector<ScopedPropertyKey>{{"L", "q"}}));
}

TEST(PointRegistry, EmptyLabelNeverBecomesAScope) {
  PointRegistry r;
  EXPECT_EQ(r.activate_scope("", "p", 100), ScopeActivation::Refused);
  r.fill("", "p", std::vector<PointEntry>{{1, pt(0, 0)}});
  r.update("", "p", 1, std::nullopt, pt(0, 0));
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.within_bbox("", "p", 0, 0, 1, 1), std::nullopt);
  EXPECT_EQ(r.within_distance("", "p", 0, 0, 1), std::nullopt);
  EXPECT_FALSE(r.covers_any(std::vector<std::string>{""}, "p"));
}

// Geographic boxes across the antimeridian are asked for as their two
// halves; together these hold every point the box contains.
TEST(PointRegistry, AntimeridianBoxesByTheirHalves) {
  std::mt19937_64 rng(4326);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-90, 90);
  std::map<std::uint64_t, ZelkPoint> points;
  for (std::uint64_t id = 0; id < 3000; ++id) points[id] = pt(lon(rng), lat(rng), kSridWgs84);
  // Points exactly on the antimeridian check that both halves include their outer ends, 180 and
  // -180.
  points[5000] = pt(180, 0, kSridWgs84);
  points[5001] = pt(-180, 0, kSridWgs84);
  PointRegistry r = registry_with(points, 10);

  // Read as one box, corners out of order just mean the box between them.
  EXPECT_EQ(r.within_bbox("L", "p", 170, -10, -170, 10), r.within_bbox("L", "p", -170, -10, 170, 10));

  int contained = 0;
  for (int q = 0; q < 200; ++q) {
    ZelkPoint ll = pt(lon(rng), lat(rng), kSridWgs84), ur = pt(lon(rng), lat(rng), kSridWgs84);
    if (ll.x <= ur.x) std::swap(ll.x, ur.x);  // crossing: lower-left x above upper-right x
    if (q == 0) ll.x = 175, ur.x = -175;
    std::set<std::uint64_t> got;
    for (auto half : {std::pair{ll.x, 180.0}, std::pair{-180.0, ur.x}}) {
      std::optional<Ids> ids = r.within_bbox("L", "p", half.first, ll.y, half.second, ur.y);
      ASSERT_TRUE(ids.has_value());
      got.insert(ids->begin(), ids->end());
    }
    for (const auto& [id, p] : points) {
      if (bbox_contains(p, ll, ur).value()) {
        ++contained;
        // Checked in one direction only: the halves may also return ids from boundary cells that
        // the box does not contain.
        EXPECT_TRUE(got.contains(id)) << id << " in " << ll.debug() << " .. " << ur.debug();
      }
    }
  }
  // Guards against a run in which the boxes contain hardly any points and the check above proves
  // nothing.
  EXPECT_GT(contained, 1000);
}

// Random points (negative, huge, NaN coordinates among them) and boxes: the
// answer is exactly the ids filed in the box's cells (or the whole scope past
// the cell limit), so it holds every point inside the box.
TEST(PointRegistry, CandidatesAgainstBruteForce) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> coord(-2000, 2000);
  auto random_coord = [&]() {
    // Ordinary coordinates at cell size 50 span columns -40 to 39, so a box between them has at
    // most 80 x 80 = 6400 cells. It takes the huge or infinite values to get past the limit.
    switch (rng() % 40) {
      case 0: return kNaN;
      case 1: return 1e300;
      case 2: return -kInf;
      default: return coord(rng);
    }
  };
  const double cell_size = 50;
  PointRegistry r = registry_with({}, cell_size);
  std::map<std::uint64_t, ZelkPoint> model;
  for (int step = 0; step < 5000; ++step) {
    // With 2000 ids over 5000 steps, many steps hit an id already filed and so move or remove it.
    std::uint64_t id = rng() % 2000;
    auto it = model.find(id);
    std::optional<ZelkPoint> old = it == model.end() ? std::nullopt : std::optional<ZelkPoint>(it->second);
    std::optional<ZelkPoint> fresh;
    if (rng() % 6 != 0) fresh = pt(random_coord(), random_coord(), rng() % 2 ? kSridCartesian : kSridWgs84);
    r.update("L", "p", id, old, fresh);
    if (fresh) model[id] = *fresh;
    else model.erase(id);
  }
  expect_grid_matches(r.scope("L", "p")->grid, model);

  Ids everything;
  for (const auto& [id, p] : model) everything.push_back(id);
  int whole = 0;
  for (int q = 0; q < 2000; ++q) {
    double x1 = random_coord(), y1 = random_coord(), x2 = random_coord(), y2 = random_coord();
    if (q % 3 == 0) x2 = x1 + coord(rng) / 10, y2 = y1 + coord(rng) / 10;  // small boxes
    std::optional<Ids> got = r.within_bbox("L", "p", x1, y1, x2, y2);
    ASSERT_TRUE(got.has_value());
    // Repeats the lookup's rule for box ends: sorted, with a NaN end replaced by the other. If
    // both are NaN the pair stays NaN, which point_cell_of() turns into cell 0.
    auto ordered = [](double a, double b) {
      if (std::isnan(a)) return std::pair{b, b};
      if (std::isnan(b)) return std::pair{a, a};
      return std::pair{std::min(a, b), std::max(a, b)};
    };
    auto [lx, hx] = ordered(x1, x2);
    auto [ly, hy] = ordered(y1, y2);
    CellKey lo = point_cell_of(lx, ly, cell_size), hi = point_cell_of(hx, hy, cell_size);
    // Computed in double because the int32 difference between kMax and kMin would overflow.
    double cells = (static_cast<double>(hi.first) - lo.first + 1) * (static_cast<double>(hi.second) - lo.second + 1);
    Ids want;
    for (const auto& [id, p] : model) {
      CellKey c = point_cell_of(p.x, p.y, cell_size);
      bool in_cells = c.first >= lo.first && c.first <= hi.first && c.second >= lo.second && c.second <= hi.second;
      // Ids are gathered in map order, so equality with the answer also requires it to be sorted
      // and free of duplicates.
      if (cells > 100000 || in_cells) want.push_back(id);
      if (p.x >= lx && p.x <= hx && p.y >= ly && p.y <= hy) {
        EXPECT_TRUE(std::binary_search(got->begin(), got->end(), id)) << id;
      }
    }
    if (cells > 100000) ++whole;
    EXPECT_EQ(*got, want) << x1 << " " << y1 << " " << x2 << " " << y2;
  }
  // Both bounds together make sure that the whole-scope answer and the cell-by-cell answer are
  // each exercised.
  EXPECT_GT(whole, 10);
  EXPECT_LT(whole, 1900);
}

// Copies of the registry taken along a random history, some written to
// afterwards as well, each end up exactly as its own history says.
TEST(PointRegistry, ClonesAreIsolated) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> coord(-300, 300);
  using Model = std::map<std::string, std::map<std::uint64_t, ZelkPoint>>;  // property -> id -> point
  // A registry and the model of its contents are copied together, so each copy carries its own
  // expected state.
  struct Version {
    PointRegistry registry;
    Model model;
  };
  auto random_write = [&](Version& v) {
    std::string prop = rng() % 2 ? "p" : "q";
    std::uint64_t id = rng() % 1500;
    // The reference points into this version's model, and the old point is copied out before the
    // model changes.
    auto& points = v.model[prop];
    auto it = points.find(id);
    std::optional<ZelkPoint> old = it == points.end() ? std::nullopt : std::optional<ZelkPoint>(it->second);
    std::optional<ZelkPoint> fresh;
    if (rng() % 4 != 0) fresh = pt(coord(rng), coord(rng));
    v.registry.update("L", prop, id, old, fresh);
    if (fresh) points[id] = *fresh;
    else points.erase(id);
  };

  std::vector<Version> versions(1);
  versions[0].registry.activate_scope("L", "p", 100);  // 36 cells: crowded, chunked cells
  // Size 7 splits the same range into 86 x 86 = 7396 cells for at most 1500 ids, so cells here
  // hold few entries.
  versions[0].registry.activate_scope("L", "q", 7);
  for (int step = 0; step < 8000; ++step) {
    random_write(versions[0]);
    // A copy is taken at steps 499, 999 and so on, giving 16 copies besides the live version at
    // index 0.
    if (step % 500 == 499) versions.push_back(versions[0]);
    // The index starts at 1, so these extra writes go to copies and not to the live version.
    if (versions.size() > 1 && step % 7 == 0) random_write(versions[1 + rng() % (versions.size() - 1)]);
  }
  ASSERT_GT(versions.size(), 10u);
  // Comparing after all the writes catches leaks in either direction, from the live registry into
  // a copy or from a copy into others.
  for (const Version& v : versions) {
    for (const std::string prop : {"p", "q"}) {
      // The versions are const here, so operator[] is not available; a property without a model
      // entry is expected to have an empty grid.
      auto it = v.model.find(prop);
      expect_grid_matches(v.registry.scope("L", prop)->grid,
                          it == v.model.end() ? std::map<std::uint64_t, ZelkPoint>{} : it->second);
    }
  }
}

}  // namespace
}  // namespace zelk::store
