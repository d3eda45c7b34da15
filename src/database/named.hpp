// Database names: the failures of their validation.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace zelk::database
