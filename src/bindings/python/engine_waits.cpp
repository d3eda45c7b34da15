#include "bindings/python/engine_waits.hpp"

#include "bindings/python/gil.hpp"
#include "util/stack_room.hpp"

namespace zelk::bindings::python {

database::VersionedGraph current_version(database::Database& db) {
  if (auto now = db.live_store().try_current()) return std::move(*now);
  return without_gil_here([&] { return db.live_store().current(); });
}

void release_database(std::shared_ptr<database::Database> db) {
  if (!db) return;
  // Read with the interpreter lock held: the references this module holds
  // change only under it, so one found alone here stays alone. A thread
  // with a small stack shuts the database down on a helper; when none can
  // be started, it does so itself, as it must let go of the database.
  if (db.use_count() == 1) {
    try {
      without_gil([&] { db.reset(); });
    } catch (const util::HelperUnavailable&) {
    }
  }
  db.reset();
}

}  // namespace zelk::bindings::python
