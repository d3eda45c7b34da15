// Failures of explicit transactions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::database {

// Describes why an explicit transaction failed: an error carries nothing but its kind, so
// display() and debug() get no details such as names or ids.
enum class TransactionErrorKind : std::uint8_t {
  AlreadyClosed = 0,
  NoGraphGuard,
  NoStagedGraph,
  CursorActiveCommit,
  CursorActiveStatement,
  ReadOnlyMutation,
  StreamingRequiresReadWrite,
  ReadOnlyCommit,
  Poisoned,
};

struct TransactionError {
  TransactionErrorKind kind;
  std::string display() const;
  std::string debug() const;
};

}  // namespace zelk::database
