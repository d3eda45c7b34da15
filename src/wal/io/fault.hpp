// The file-system fault seam. Tests install a FaultInjector to make the
// log's file operations fail (an errno), write fewer bytes than asked, or
// end the process at a chosen step. Without an injector every check is one
// atomic load.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace zelk::wal::io {

enum class Op : std::uint8_t {
  Create,    // creating a new file
  Open,      // opening an existing file
  Write,     // one write call (bytes: the length asked for); a snapshot
             // file written by its encoder: once before it starts (bytes 0)
  Sync,      // forcing a file
  SyncDir,   // forcing a directory
  Truncate,  // cutting a file
  Rename,
  Remove,
};

struct Fault {
  int error = 0;  // non-zero: the call fails with this errno, touching nothing
  // Write: at most this many bytes reach the file in this call (a short
  // write); ignored by other operations.
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
};

class FaultInjector {
 public:
  virtual ~FaultInjector() = default;
  // Asked before each operation on `path` (the file's or directory's path).
  virtual Fault before(Op op, std::string_view path, std::size_t bytes) = 0;
};

// Installs (or, with null, removes) the process-wide injector. An injector
// must outlive every operation that may have fetched it: remove it only
// while no other thread is inside a file operation.
void set_fault_injector(FaultInjector* injector) noexcept;

// The fault for an operation, or no fault when no injector is installed.
Fault check_fault(Op op, std::string_view path, std::size_t bytes = 0);

}  // namespace zelk::wal::io
