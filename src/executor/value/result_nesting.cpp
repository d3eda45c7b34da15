#include "executor/value/result_nesting.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include "executor/value/element_cursor.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor {

std::string result_nesting_message() {
  return "result value is nested too deeply to convert (more than " +
         std::to_string(kMaxResultNesting) + " levels of lists and maps)";
}

ExecutorError result_nesting_error() { return ExecutorError::runtime_error(result_nesting_message()); }

namespace {

// The kind of a value as the walks tell them apart: a list or map, a node
// or relationship, anything else. One subtraction and two comparisons.
enum class Part : std::uint8_t { Container, Entity, Scalar };
Part part_of(const ZelkValue& value) noexcept {
  const unsigned k = static_cast<unsigned>(value.kind()) - static_cast<unsigned>(ZelkValue::Kind::List);
  static_assert(static_cast<unsigned>(ZelkValue::Kind::Map) == static_cast<unsigned>(ZelkValue::Kind::List) + 1 &&
                static_cast<unsigned>(ZelkValue::Kind::Node) == static_cast<unsigned>(ZelkValue::Kind::List) + 2 &&
                static_cast<unsigned>(ZelkValue::Kind::Relationship) == static_cast<unsigned>(ZelkValue::Kind::List) + 3);
  return k < 2 ? Part::Container : k < 4 ? Part::Entity : Part::Scalar;
}

// A list or map being walked: the elements (or entries) not yet looked at,
// and the most found under it so far.
struct Level {
  const ZelkValue* container;
  ElementCursor cursor;
  std::size_t below;
  bool entity;
  UnfoldedSize size;

  explicit Level(const ZelkValue& c) noexcept
      : container(&c), cursor(c), below(0), entity(false), size{0, sizeof(ZelkValue)} {}
  // The next element, or null when every one was looked at; a map entry's
  // key counts into the size.
  const ZelkValue* next() noexcept {
    const std::string* key = nullptr;
    const ZelkValue* item = cursor.next(&key);
    if (key != nullptr) size.bytes += key->size();
    return item;
  }
};

}  // namespace

ResultReach result_reach(const ZelkValue& value, std::size_t limit, MeasuredParts& parts) {
  const auto over = [limit] { return ResultReach{limit + 1, false, UnfoldedSize{}, UnfoldedSize{}}; };
  switch (part_of(value)) {
    case Part::Scalar: return ResultReach{0, false, UnfoldedSize{0, own_bytes(value)}, UnfoldedSize{}};
    case Part::Entity:
      return limit >= 1 ? ResultReach{1, true, UnfoldedSize{0, sizeof(ZelkValue)}, UnfoldedSize{}} : over();
    case Part::Container: break;
  }
  if (limit == 0) return over();
  const bool root_shared = !value.is_unshared();
  if (root_shared) {
    if (const ResultReach* known = parts.find(shared_payload(value))) {
      // Measured in another value: unfolding it adds at most its size.
      ResultReach reach = *known;
      reach.added = known->size;
      return reach;
    }
  }
  // What the parts met again add (ResultReach::added).
  UnfoldedSize added;
  WalkStack<Level> levels;
  levels.push(Level(value));
  Level* level = &levels.back();
  for (;;) {
    if (const ZelkValue* item = level->next()) {
      switch (part_of(*item)) {
        case Part::Scalar: level->size.add_element(UnfoldedSize{0, own_bytes(*item)}); continue;
        case Part::Entity:
          if (levels.size() + 1 > limit) return over();
          level->below = std::max<std::size_t>(level->below, 1);
          level->entity = true;
          level->size.add_element(UnfoldedSize{0, sizeof(ZelkValue)});
          continue;
        case Part::Container: break;
      }
      if (!item->is_unshared()) {
        if (const ResultReach* known = parts.find(shared_payload(*item))) {
          if (levels.size() + known->levels > limit) return over();
          level->below = std::max(level->below, known->levels);
          level->entity = level->entity || known->entity;
          level->size.add_element(known->size);
          added.add_repeat(known->size);
          continue;
        }
      }
      if (levels.size() >= limit) return over();
      levels.push(Level(*item));
      level = &levels.back();
      continue;
    }
    ResultReach reach{level->below + 1, level->entity, level->size, UnfoldedSize{}};
    const ZelkValue& done = *level->container;
    levels.pop();
    // The root is marked too: another value of the row may hold it.
    if (levels.empty() ? root_shared : !done.is_unshared()) parts.add(shared_payload(done), reach);
    if (levels.empty()) {
      reach.added = added;
      return reach;
    }
    level = &levels.back();
    level->below = std::max(level->below, reach.levels);
    level->entity = level->entity || reach.entity;
    level->size.add_element(reach.size);
  }
}

std::size_t result_nesting(const ZelkValue& value, std::size_t limit) {
  MeasuredParts parts;
  return result_reach(value, limit, parts).levels;
}

}  // namespace zelk::executor
