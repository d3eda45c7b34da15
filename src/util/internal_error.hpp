// A broken internal invariant. Thrown, never returned: only the Python binding
// catches it and raises an exception that is not a ZelkError, so the host
// process goes on. Every expected failure is a value instead (std::expected).
#pragma once

#include <stdexcept>
#include <string>

namespace zelk {

class InternalError : public std::runtime_error {
 public:
  explicit InternalError(const std::string& message) : std::runtime_error(message) {}
};

// Throws InternalError with `message` when `condition` is false.
inline void check_invariant(bool condition, const char* message) {
  if (!condition) throw InternalError(message);
}

}  // namespace zelk
