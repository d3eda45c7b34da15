// Whether a statement run through the statement road (execute) would take
// the database's writer lock, asked before running it by a caller that
// must not wait for that lock (the Python binding, on a thread that alone
// could end the writing stream holding it).
#pragma once

#include <string_view>

#include "database/database.hpp"

namespace zelk::database {

// True for a schema command other than SHOW and for a query whose plan (or
// a UNION part) writes. A text that fails to parse or compile answers
// false: it fails before any lock is taken. A query's plan is compiled
// through the plan cache, as execute would, against `at` (a version the
// caller took: it does not wait here for the store's lock).
bool statement_takes_writer_lock(Database& db, std::string_view text, const VersionedGraph& at);

}  // namespace zelk::database
