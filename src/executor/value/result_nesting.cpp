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

// A stack of the lists and maps being walked: the first levels inline, so
// that the values results mostly hold (a hydrated node, a list of lists)
// are measured without an allocation.
class LevelStack {
 public:
  // Left uninitialized until pushed: the inline levels cost nothing unused.
  struct Level {
    const ZelkValue* container;
    std::size_t next;   // the next element to look at
    std::size_t below;  // the most levels found under it so far
  };

  std::size_t size() const noexcept { return size_; }
  Level& back() noexcept { return size_ <= kInline ? inline_[size_ - 1] : spilled_.back(); }
  void push(const ZelkValue* container) {
    if (size_ < kInline) {
      inline_[size_] = Level{container, 0, 0};
    } else {
      spilled_.push_back(Level{container, 0, 0});
    }
    ++size_;
  }
  void pop() noexcept {
    if (size_ > kInline) spilled_.pop_back();
    --size_;
  }

 private:
  static constexpr std::size_t kInline = 16;
  Level inline_[kInline];
  std::vector<Level> spilled_;
  std::size_t size_ = 0;
};

}  // namespace

std::size_t result_nesting(const ZelkValue& value, std::size_t limit) {
  if (!is_container(value)) return 0;
  // A list or map of scalars, the most common, without the walk's set-up.
  const std::size_t count = element_count(value);
  std::size_t i = 0;
  while (i < count && !is_container(element(value, i))) ++i;
  if (i == count) return 1;
  // The levels of shared payloads already measured.
  std::unordered_map<const void*, std::size_t> measured;
  LevelStack levels;
  levels.push(&value);
  for (;;) {
    LevelStack::Level& level = levels.back();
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
      levels.push(&item);
      continue;
    }
    const std::size_t height = level.below + 1;
    if (!level.container->is_unshared()) measured.emplace(payload(*level.container), height);
    levels.pop();
    if (levels.size() == 0) return height;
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
