// SnapshotError's renderings.
#include "store/snapshot.hpp"

#include <ostream>

#include "util/debug_text.hpp"

namespace zelk::store {

SnapshotError SnapshotError::io(util::IoError cause) {
  // The text is taken before `cause` is moved. Function arguments are evaluated in no fixed order,
  // so calling display() beside the move could read a cause already emptied.
  std::string text = cause.display();
  return SnapshotError(Kind::Io, std::move(text), std::move(cause));
}

SnapshotError SnapshotError::decode(std::string message) {
  return SnapshotError(Kind::Decode, std::move(message), std::nullopt);
}

SnapshotError SnapshotError::encode(std::string message) {
  return SnapshotError(Kind::Encode, std::move(message), std::nullopt);
}

std::string SnapshotError::display() const {
  switch (kind_) {
    case Kind::Io: return "snapshot I/O error: " + message_;
    case Kind::Decode: return "snapshot payload could not be decoded: " + message_;
    case Kind::Encode: return "snapshot payload could not be encoded: " + message_;
  }
  // Reached only if kind_ holds a value outside the enumeration; with no default case, compilers
  // can warn when a new Kind lacks a rendering.
  return message_;
}

std::string SnapshotError::debug() const {
  switch (kind_) {
    // The inner parentheses matter, since + binds tighter than ?:. The cause's debug form goes in
    // unquoted, the fallback message quoted.
    case Kind::Io: return "Io(" + (io_ ? io_->debug() : util::debug_quote(message_)) + ")";
    case Kind::Decode: return "Decode(" + util::debug_quote(message_) + ")";
    case Kind::Encode: return "Encode(" + util::debug_quote(message_) + ")";
  }
  return message_;
}

std::vector<std::string> SnapshotError::causes() const {
  if (kind_ == Kind::Io && io_) return {io_->display()};
  return {};
}

std::ostream& operator<<(std::ostream& out, const SnapshotError& error) {
  return out << error.debug();
}

}  // namespace zelk::store
