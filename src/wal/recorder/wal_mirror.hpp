// WalMirror: the interface through which a recorder tells a database
// container that the log directory changed. An error is treated like a
// failure of the log itself (the recorder poisons).
#pragma once

#include <filesystem>

#include "wal/errors.hpp"

namespace zelk::wal {

class WalMirror {
 public:
  virtual ~WalMirror() = default;
  // The log's buffered records reached the log files (not forced); the
  // mirror copies the log at its convenience.
  virtual WalResult<void> persist(const std::filesystem::path& log_dir) = 0;
  // The log was forced, or truncated at a checkpoint; the mirror brings its
  // copy up to date promptly.
  virtual WalResult<void> persist_force(const std::filesystem::path& log_dir) = 0;
};

}  // namespace zelk::wal
