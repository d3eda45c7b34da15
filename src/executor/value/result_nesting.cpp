#include "executor/value/result_nesting.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace zelk::executor {

std::string result_nesting_message() {
  return "result value is nested too deeply to convert (more than " +
         std::to_string(kMaxResultNesting) + " levels of lists and maps)";
}

namespace {

bool is_container(const ZelkValue& value) noexcept { return value.is_list() || value.is_map(); }

std::size_t element_count(const ZelkValue& container) noexcept {
  return container.is_list() ? container.as_list().size() : container.as_map().size();
}

// The payload a list or map shares with its copies.
const void* payload(const ZelkValue& container) noexcept {
  if (container.is_list()) return &container.as_list();
  return &container.as_map();
}

const ZelkValue& element(const ZelkValue& container, std::size_t i) noexcept {
  return container.is_list() ? container.as_list()[i] : container.as_map().entries()[i].second;
}

}  // namespace

std::size_t result_nesting(const ZelkValue& value, std::size_t limit) {
  if (!is_container(value)) return 0;
  struct Level {
    const ZelkValue* container;
    std::size_t next = 0;     // the next element to look at
    std::size_t below = 0;    // the most levels found under it so far
  };
  // The levels of shared payloads already measured.
  std::unordered_map<const void*, std::size_t> measured;
  std::vector<Level> levels{{&value}};
  for (;;) {
    Level& level = levels.back();
    if (level.next < element_count(*level.container)) {
      const ZelkValue& item = element(*level.container, level.next++);
      if (!is_container(item)) continue;
      if (!item.is_unshared()) {
        if (auto known = measured.find(payload(item)); known != measured.end()) {
          level.below = std::max(level.below, known->second);
          if (levels.size() + known->second > limit) return limit + 1;
          continue;
        }
      }
      if (levels.size() >= limit) return limit + 1;
      levels.push_back({&item});
      continue;
    }
    const std::size_t height = level.below + 1;
    if (!level.container->is_unshared()) measured.emplace(payload(*level.container), height);
    levels.pop_back();
    if (levels.empty()) return height;
    levels.back().below = std::max(levels.back().below, height);
  }
}

std::optional<ExecutorError> result_nesting_error(const Row& row) {
  bool deep = false;
  row.for_each_entry([&deep](const RowEntry& entry) {
    if (!deep && is_container(entry.value())) deep = result_nesting(entry.value()) > kMaxResultNesting;
  });
  if (!deep) return std::nullopt;
  return ExecutorError::runtime_error(result_nesting_message());
}

std::optional<ExecutorError> result_nesting_error(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (auto error = result_nesting_error(row)) return error;
  }
  return std::nullopt;
}

}  // namespace zelk::executor
