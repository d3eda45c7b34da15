// The locks of a graph's cells (index registries, catalogues) end with their
// cell, also for ThreadSanitizer: libstdc++'s locks never tell it they died,
// so each cell does. A graph often lives on the stack, and a later graph at
// the same address would otherwise inherit the dead one's lock order, which
// the sanitizer then reports as an inversion with locks that never lived at
// the same time. Here two cells are locked in one order, die, and two new
// cells at the same addresses are locked in the other: under the sanitizer a
// cell that did not tell it of its end fails the program with that report.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>

#include "store/cow/shared_cell.hpp"
#include "store/graph/catalog_cell.hpp"
#include "store/index/index_catalog.hpp"
#include "store/index/vector_index.hpp"

namespace zelk::store {
namespace {

// Holds both cells' exclusive sides at once, the first or the second cell
// first; `at` is set to the address the cells stood at.
template <class Cell>
[[gnu::noinline]] void lock_both(bool second_first, std::uintptr_t& at) {
  std::array<Cell, 2> cells;
  Cell& outer = cells[second_first ? 1 : 0];
  Cell& inner = cells[second_first ? 0 : 1];
  {
    auto held = outer.write();
    auto also_held = inner.write();
  }
  at = reinterpret_cast<std::uintptr_t>(cells.data());
}

template <class Cell>
void lock_in_both_orders() {
  std::uintptr_t first = 0;
  std::uintptr_t second = 0;
  lock_both<Cell>(false, first);
  lock_both<Cell>(true, second);
  // The second pair stood where the first did: the case under test.
  EXPECT_EQ(first, second);
}

TEST(CellLockLifetime, CellsAtADeadCellsAddressDoNotInheritItsLockOrder) {
  lock_in_both_orders<SharedCell<std::uint64_t>>();
  lock_in_both_orders<CatalogCell<IndexCatalog>>();
  lock_in_both_orders<VectorRegistryCell>();
}

}  // namespace
}  // namespace zelk::store
