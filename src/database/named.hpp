// Database names: the failures of their validation.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelk::database {

enum class DatabaseNameErrorKind : std::uint8_t {
  Empty = 0,
  Reserved,
  AbsolutePath,
  InvalidCharacters,
};

struct DatabaseNameError {
  DatabaseNameErrorKind kind;
  std::string name;  // the offending name as given; empty for Empty
  std::string display() const;
  std::string debug() const;
};

// The file name suffix of a database container.
inline constexpr std::string_view kContainerSuffix = ".zelkdb";

// Checks a database name and answers the container path relative to the
// database directory: components joined with "/", "." components dropped,
// the suffix appended to the last one unless it carries it. Refused: the
// empty name, absolute paths (a leading separator or a drive letter), empty
// components, ".." anywhere or only ".", and components with characters
// other than ASCII letters, digits, '+', '-' and '_'.
std::expected<std::string, DatabaseNameError> validate_database_name(std::string_view name);

}  // namespace zelk::database
