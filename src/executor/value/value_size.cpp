#include "executor/value/value_size.hpp"

#include "executor/value/element_cursor.hpp"
#include "executor/value/shared_parts.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor {

std::uint64_t own_bytes(const ZelkValue& value) noexcept {
  std::uint64_t bytes = sizeof(ZelkValue);
  switch (value.kind()) {
    case ZelkValue::Kind::String: bytes += value.as_string().size(); break;
    case ZelkValue::Kind::Binary: bytes += value.as_binary().len; break;
    case ZelkValue::Kind::Path: {
      const ZelkPath& p = value.as_path();
      bytes += (p.nodes.size() + p.rels.size()) * sizeof(std::uint64_t);
      break;
    }
    case ZelkValue::Kind::Vector: bytes += value.as_vector().dimension * sizeof(double); break;
    default: break;
  }
  return bytes;
}

namespace {

// A list or map being measured: its elements not yet looked at, and the
// size of those that were.
struct Level {
  const ZelkValue* container;
  ElementCursor cursor;
  UnfoldedSize size;

  explicit Level(const ZelkValue& c) noexcept : container(&c), cursor(c), size{0, sizeof(ZelkValue)} {}
};

bool is_container(const ZelkValue& v) noexcept { return v.is_list() || v.is_map(); }

}  // namespace

Unfolding measure_unfolding(const ZelkValue& value) {
  Unfolding out;
  if (!is_container(value)) {
    out.size = UnfoldedSize{0, own_bytes(value)};
    return out;
  }
  // The unfolded size of each shared part walked, by payload: a part met
  // again is a further place of it, which adds its whole size but the
  // place's own. A part held by one place is met once and not kept.
  SharedParts<UnfoldedSize> parts;
  WalkStack<Level> levels;
  levels.push(Level(value));
  Level* level = &levels.back();
  for (;;) {
    const std::string* key = nullptr;
    if (const ZelkValue* item = level->cursor.next(&key)) {
      if (key != nullptr) level->size.bytes += key->size();
      if (!is_container(*item)) {
        level->size.add_element(UnfoldedSize{0, own_bytes(*item)});
      } else if (const UnfoldedSize* known =
                     item->is_unshared() ? nullptr : parts.find(shared_payload(*item))) {
        level->size.add_element(*known);
        out.added.add_repeat(*known);
        if (!out.added.within_limits()) {
          // The whole unfolds to at least what unfolding it adds.
          out.size = out.added;
          return out;
        }
      } else {
        levels.push(Level(*item));
        level = &levels.back();
      }
      continue;
    }
    const UnfoldedSize done = level->size;
    const ZelkValue& finished = *level->container;
    levels.pop();
    if (levels.empty()) {
      out.size = done;
      return out;
    }
    // The root is never met again inside itself: only inner parts are kept.
    if (!finished.is_unshared()) parts.add(shared_payload(finished), done);
    level = &levels.back();
    level->size.add_element(done);
  }
}

bool unfolding_adds_past_limits(const ZelkValue& value) {
  if (!is_container(value)) return false;
  // A list or map of scalars (most keys of DISTINCT and grouping, most
  // stored lists) holds all it unfolds to; one holding lists or maps is
  // walked.
  ElementCursor cursor(value);
  while (const ZelkValue* item = cursor.next()) {
    if (is_container(*item)) return !measure_unfolding(value).added.within_limits();
  }
  return false;
}

std::string value_too_large_message() {
  return "value is too large to build: it unfolds to more than " + std::to_string(kMaxValueElements) +
         " elements or " + std::to_string(kMaxValueBytes) + " bytes";
}

std::string cannot_write_unfolded(std::string_view function) {
  return "`" + std::string(function) + "` cannot write a value that unfolds to more than " +
         std::to_string(kMaxValueElements) + " elements or " + std::to_string(kMaxValueBytes) + " bytes";
}

ExecutorError value_too_large_error() { return ExecutorError::runtime_error(value_too_large_message()); }

const char* ValueTooLarge::what() const noexcept {
  return "value is too large to build: it unfolds to more than 16777216 elements or 1073741824 bytes";
}

}  // namespace zelk::executor
