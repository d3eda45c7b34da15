// ShapeCache: per Python Database object, the result columns of a streamed
// query text and whether it writes, so that `stream` decides from the text
// alone whether the statement needs a stream thread. The shape depends on
// the text only and is never invalidated; at most 512 shapes are kept (an
// insert that finds 512 empties the cache first). The mutex is held only
// for a lookup or an insert, never while compiling: two threads that miss
// on one text both compile it and the later insert wins.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "database/database.hpp"
#include "database/error.hpp"

namespace zelk::bindings::python {

struct StreamShape {
  std::shared_ptr<const std::vector<std::string>> columns;
  bool mutating = false;
};

// The map's hasher: 8-byte little-endian words, then the remaining bytes,
// then 0xFF, each folded as state = (rotl(state, 5) ^ word) * K.
struct QueryHasher {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept;
};

class ShapeCache {
 public:
  static constexpr std::size_t kCapacity = 512;

  // The shape of `text` when the cache holds it.
  std::optional<StreamShape> find(std::string_view text);
  // The shape of `text`: from the cache, or compiled through the database's
  // plan cache against `at`, a version the caller took (parse, analysis
  // and planning failures are returned, converted, and nothing is cached).
  // Schema commands, SHOW and standalone procedure calls are not routed
  // here: the analyzer refuses them.
  std::expected<StreamShape, database::ZelkError> classify(database::Database& db,
                                                           std::string_view text,
                                                           const database::VersionedGraph& at);

  std::size_t size();

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, StreamShape, QueryHasher, std::equal_to<>> shapes_;
};

}  // namespace zelk::bindings::python
