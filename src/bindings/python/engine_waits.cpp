#include "bindings/python/engine_waits.hpp"

#include "bindings/python/gil.hpp"

namespace zelk::bindings::python {

database::VersionedGraph current_version(database::Database& db) {
  if (auto now = db.live_store().try_current()) return std::move(*now);
  return without_gil([&] { return db.live_store().current(); });
}

void release_database(std::shared_ptr<database::Database> db) {
  if (!db) return;
  // Read with the interpreter lock held: the references this module holds
  // change only under it, so one found alone here stays alone.
  if (db.use_count() == 1) {
    without_gil([&] { db.reset(); });
    return;
  }
  db.reset();
}

}  // namespace zelk::bindings::python
