// The process-wide name interner.
//
// intern(text) returns the one Name of `text` in this process: every call with
// the same bytes, on any thread, yields a Name pointing to the same
// allocation. Interned names are never freed, so the memory they hold is
// bounded by the number of distinct names the process has seen.
//
// A per-thread cache answers repeated names without any lock; a miss looks in
// the global set under its read lock, and only the first sighting of a name in
// the process takes the write lock.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/types/name.hpp"

namespace zelk::store {

Name intern(std::string_view text);

// Same result as intern(text); consumes the string.
Name intern_owned(std::string&& text);

// Number of names in the global set (for tests and diagnostics; takes the
// read lock).
std::size_t interned_name_count();

}  // namespace zelk::store
