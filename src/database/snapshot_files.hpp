// Reading a whole snapshot file for loading.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "database/error.hpp"

namespace zelk::database {

// The file's whole content; a failure is the I/O error's ZelkError.
std::expected<std::vector<std::uint8_t>, ZelkError> read_snapshot_file(const std::string& path);

}  // namespace zelk::database
