/*
 * Turns option values into text, in a compact and an indented form, and measures how deeply lists
 * and maps are nested. Both renderers append to one string passed down the recursion, so a nested
 * value is written in place rather than built apart and joined. Each writes the kind name first,
 * then visits the variant to write the payload inside parentheses. The depth count is separate
 * from the rendering and stops early once its limit is exceeded.
 */
#include "store/index/index_config_value.hpp"

#include <algorithm>
#include <ostream>

#include "store/types/float_text.hpp"
#include "util/debug_text.hpp"

namespace zelk::store {

namespace {

void append_debug(std::string& out, const IndexConfigValue& value) {
  out += kind_name(value.kind());
  if (value.is_null()) return;
  out += '(';
  // The visitor needs no branch for std::monostate, since null has already returned. The type
  // tests are exact, so a bool is never taken for an integer.
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          out += float_debug_text(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += util::debug_quote(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, IndexConfigValue::List>) {
          out += '[';
          bool first = true;
          for (const auto& e : v) {
            if (!first) out += ", ";
            first = false;
            append_debug(out, e);
          }
          out += ']';
        } else if constexpr (std::is_same_v<T, IndexConfigValue::Map>) {
          out += '{';
          bool first = true;
          for (const auto& [k, e] : v) {
            if (!first) out += ", ";
            first = false;
            out += util::debug_quote(k);
            out += ": ";
            append_debug(out, e);
          }
          out += '}';
        }
      },
      value.storage());
  out += ')';
}

void indent(std::string& out, std::size_t level) { out.append(level * 4, ' '); }

// The pretty form of `value`, whose first line is already indented; `level`
// is the indentation of that line.
void append_pretty(std::string& out, const IndexConfigValue& value, std::size_t level) {
  out += kind_name(value.kind());
  if (value.is_null()) return;
  out += "(\n";
  indent(out, level + 1);
  std::visit(
      [&out, level](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          out += float_debug_text(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += util::debug_quote(v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, IndexConfigValue::List>) {
          if (v.empty()) {
            out += "[]";
            // This return leaves only the visitor, so the comma, newline and closing parenthesis
            // after std::visit are still written.
            return;
          }
          out += "[\n";
          for (const auto& e : v) {
            // Elements sit two levels below the kind name, one for the payload and one for the
            // brackets. At level 0, "List(" starts at column 0, "[" at 4 and each element at 8.
            indent(out, level + 2);
            append_pretty(out, e, level + 2);
            out += ",\n";
          }
          indent(out, level + 1);
          out += ']';
        } else if constexpr (std::is_same_v<T, IndexConfigValue::Map>) {
          if (v.empty()) {
            out += "{}";
            return;
          }
          out += "{\n";
          for (const auto& [k, e] : v) {
            indent(out, level + 2);
            out += util::debug_quote(k);
            out += ": ";
            // The value starts on the key's line, so only its later lines use the level passed
            // here, which puts its closing parenthesis under the key.
            append_pretty(out, e, level + 2);
            out += ",\n";
          }
          indent(out, level + 1);
          out += '}';
        }
      },
      value.storage());
  out += ",\n";
  indent(out, level);
  out += ')';
}

}  // namespace

std::string_view kind_name(IndexConfigValue::Kind kind) noexcept {
  switch (kind) {
    case IndexConfigValue::Kind::Number: return "Number";
    case IndexConfigValue::Kind::Integer: return "Integer";
    case IndexConfigValue::Kind::String: return "String";
    case IndexConfigValue::Kind::Bool: return "Bool";
    case IndexConfigValue::Kind::List: return "List";
    case IndexConfigValue::Kind::Map: return "Map";
    case IndexConfigValue::Kind::Null: return "Null";
  }
  // Reached only by a value outside the enumerators, such as one produced by a cast.
  return "Null";
}

std::string IndexConfigValue::debug() const {
  std::string out;
  append_debug(out, *this);
  return out;
}

std::string IndexConfigValue::pretty_debug() const {
  std::string out;
  append_pretty(out, *this, 0);
  return out;
}

std::size_t nesting_depth(const IndexConfigValue& value, std::size_t limit) {
  const auto* list = value.as_list();
  const auto* map = value.as_map();
  // Scalars answer before the limit is looked at, so scalars lying exactly at the limit do not
  // count as exceeding it.
  if (list == nullptr && map == nullptr) return 0;
  if (limit == 0) return 1;
  // Each child answers at most limit (its own limit + 1).
  std::size_t deepest = 0;
  auto visit = [&](const IndexConfigValue& e) {
    // Siblings are skipped once one child has reached the limit, since none can answer more. With
    // limit 1, List([List([Integer(1)])]) asks the inner list with limit 0, gets 1 and answers 2,
    // which is limit + 1. The subtraction cannot wrap because limit 0 returned above.
    if (deepest < limit) deepest = std::max(deepest, nesting_depth(e, limit - 1));
  };
  if (list != nullptr) {
    for (const auto& e : *list) visit(e);
  } else {
    for (const auto& [k, e] : *map) visit(e);
  }
  return deepest + 1;
}

std::ostream& operator<<(std::ostream& out, const IndexConfigValue& value) {
  return out << value.debug();
}

}  // namespace zelk::store
