// Points and vectors from runtime values, with their validation messages.
// Neither function records an error: each answers a value, nothing (an
// input or coordinate was Null; the caller yields Null), or a message that
// the caller raises.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// A point from a coordinate map with the keys x, y, z, longitude, latitude,
// height, crs and srid (other keys are refused). Used by the point
// constructor and CAST of a map to POINT.
std::expected<std::optional<ZelkPoint>, std::string> build_point_from_map(const ValueMap& map);

// A Vector (copied), or a List of finite numbers as a FLOAT32 vector, for
// the vector similarity and distance functions.
std::expected<std::optional<ZelkVector>, std::string> coerce_similarity_input(
    const ZelkValue& value);

}  // namespace zelk::executor
