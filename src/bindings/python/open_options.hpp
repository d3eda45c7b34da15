// The options dictionary of the opening methods (constructor, create,
// open_wal) and the conversion of Python objects to JSON values used for
// snapshot options and credentials. Every function needs the interpreter
// lock and leaves an exception set on failure.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/python/py.hpp"
#include "snapshot/options.hpp"

namespace zelk::bindings::python {

struct DatabaseOpenOptions {
  std::string database_dir = ".";
  std::uint64_t wal_segment_target = 8388608;
  std::uint64_t container_size_limit = 4294967296ULL;
  std::uint32_t group_flush_interval_ms = 1000;
  std::optional<std::string> wal_dir;
  std::optional<std::string> snapshot_dir;
  std::optional<std::uint64_t> snapshot_every_commits;
  std::optional<std::uint64_t> snapshot_keep_old;
  snapshot::SnapshotOptions snapshot_options{snapshot::SnapshotCompression::gzip(1), std::nullopt};
  bool database_dir_given = false;
  bool snapshot_options_given = false;
};

// Reads the options (snake case first, then the camel-case alias). A key
// that no option has, or a value of the wrong kind or range, raises
// InvalidParamsError naming the key. None gives the defaults.
std::optional<DatabaseOpenOptions> py_database_open_options(PyObject* options);

// None, bool, int (64-bit), float (finite), str, bytes and bytearray (arrays
// of byte values), list, dict (str keys). Anything else is refused with
// InvalidParamsError, naming where the value stands below `path` (the key
// of the options value itself, empty for a whole options argument).
std::optional<nlohmann::json> py_to_json(PyObject* object, std::string_view path = {});

// A snapshot options value (a dict, or None for JSON null) as JSON; any
// other kind raises InvalidParamsError "{refusal}snapshot options must be a
// dict, not {type}".
std::optional<nlohmann::json> py_snapshot_options_json(PyObject* object, std::string_view path,
                                                       std::string_view refusal);

}  // namespace zelk::bindings::python
