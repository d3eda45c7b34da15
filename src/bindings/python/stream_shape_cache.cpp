/*
 * Works out which columns a query text yields and whether it writes, keyed by a hash of the text.
 * classify asks find first, answers catalogue listings by parsing alone, and compiles everything
 * else through the database. Only compiled shapes are stored, so a listing is parsed again on each
 * call. find and the final insert lock the mutex separately, and classify must not hold it when
 * calling find, since std::mutex is not recursive.
 */
#include "bindings/python/stream_shape_cache.hpp"

#include <bit>
#include <cstring>

#include "ast/document.hpp"
#include "database/road/plan_shape.hpp"
#include "database/road/routing.hpp"
#include "database/show/show_rows.hpp"
#include "parser/parse_query.hpp"

namespace zelk::bindings::python {

namespace {

constexpr std::uint64_t kHashFactor = 0x517cc1b727220a95ULL;

std::uint64_t fold(std::uint64_t state, std::uint64_t word) {
  return (std::rotl(state, 5) ^ word) * kHashFactor;
}

}  // namespace

std::size_t QueryHasher::operator()(std::string_view text) const noexcept {
  std::uint64_t state = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word = 0;
    // Going from the highest byte down leaves text[at] in the low byte, so the word is the same on
    // any host byte order.
    for (int b = 7; b >= 0; --b) {
      word = (word << 8) | static_cast<unsigned char>(text[at + static_cast<std::size_t>(b)]);
    }
    state = fold(state, word);
  }
  // An 11-byte text folds one word, then three single bytes, then 0xFF; an empty text folds only
  // 0xFF.
  for (; at < text.size(); ++at) state = fold(state, static_cast<unsigned char>(text[at]));
  return static_cast<std::size_t>(fold(state, 0xFF));
}

std::optional<StreamShape> ShapeCache::find(std::string_view text) {
  std::lock_guard lock(mutex_);
  if (auto it = shapes_.find(text); it != shapes_.end()) return it->second;
  return std::nullopt;
}

std::expected<StreamShape, database::ZelkError> ShapeCache::classify(
    database::Database& db, std::string_view text, const database::VersionedGraph& at) {
  if (auto found = find(text)) return *found;
  // SHOW INDEXES and SHOW CONSTRAINTS read the catalogue, with the columns
  // their pipeline names; they compile no plan.
  if (database::is_schema_statement(text)) {
    auto parsed = parser::parse_query(text);
    // A text that fails to parse falls through, and the compile below reports its error.
    if (parsed && (parsed->is<ast::ShowIndexesCommand>() || parsed->is<ast::ShowConstraintsCommand>())) {
      return StreamShape{std::make_shared<const std::vector<std::string>>(
                             database::show::show_result_columns(*parsed)),
                         false};
    }
  }
  auto plan = db.compile_query_cached(text, at.graph, at.version);
  if (!plan) return std::unexpected(database::ZelkError::from_anyhow(plan.error()));
  StreamShape shape{std::make_shared<const std::vector<std::string>>(
                        database::plan_result_columns((*plan)->plan)),
                    database::is_writing_query(**plan)};
  std::lock_guard lock(mutex_);
  // Shapes already handed out survive the clearing, because each copy shares ownership of its
  // column list.
  if (shapes_.size() >= kCapacity) shapes_.clear();
  shapes_.insert_or_assign(std::string(text), shape);
  return shape;
}

std::size_t ShapeCache::size() {
  std::lock_guard lock(mutex_);
  return shapes_.size();
}

}  // namespace zelk::bindings::python
