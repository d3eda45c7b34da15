/*
 * Builds both stripe arrays up front and counts their entries, holding one stripe's mutex at a
 * time, so a total taken during changes is no snapshot.
 */
#include "store/lock_table.hpp"

namespace zelk::store {

LockTable::LockTable()
    : node_stripes_(std::make_unique<Stripes>()),
      relationship_stripes_(std::make_unique<Stripes>()) {}

std::size_t LockTable::entry_count() const {
  std::size_t total = 0;
  for (const Stripes* stripes : {node_stripes_.get(), relationship_stripes_.get()}) {
    // A moved-from table has null arrays and counts as empty.
    if (stripes == nullptr) continue;
    for (const Stripe& s : *stripes) {
      std::lock_guard lock(s.mutex);
      total += s.locks.size();
    }
  }
  return total;
}

}  // namespace zelk::store
