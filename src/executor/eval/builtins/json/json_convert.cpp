#include "executor/eval/builtins/json/json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "executor/value/element_cursor.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor::builtins::json_ns {

namespace {

using nlohmann::json;

// A value that is no list or map into `out`.
Written write_leaf(const ZelkValue& v, json& out) {
  switch (v.kind()) {
    case ZelkValue::Kind::Null: out = nullptr; return Written::Ok;
    case ZelkValue::Kind::Bool: out = v.as_bool(); return Written::Ok;
    case ZelkValue::Kind::Int: out = v.as_int(); return Written::Ok;
    case ZelkValue::Kind::Float:
      // The writer would print a non-finite number as null too; saying so
      // here keeps the output valid JSON whatever the writer's default.
      if (std::isfinite(v.as_float())) {
        out = v.as_float();
      } else {
        out = nullptr;
      }
      return Written::Ok;
    case ZelkValue::Kind::String: out = v.as_string(); return Written::Ok;
    case ZelkValue::Kind::Date: out = v.as_date().display(); return Written::Ok;
    case ZelkValue::Kind::LocalTime: out = v.as_local_time().display(); return Written::Ok;
    case ZelkValue::Kind::Time: out = v.as_time().display(); return Written::Ok;
    case ZelkValue::Kind::DateTime: out = v.as_datetime().display(); return Written::Ok;
    case ZelkValue::Kind::LocalDateTime: out = v.as_local_datetime().display(); return Written::Ok;
    case ZelkValue::Kind::Duration: out = v.as_duration().display(); return Written::Ok;
    case ZelkValue::Kind::List:
    case ZelkValue::Kind::Map:
    case ZelkValue::Kind::Binary:
    case ZelkValue::Kind::Node:
    case ZelkValue::Kind::Relationship:
    case ZelkValue::Kind::Path:
    case ZelkValue::Kind::Point:
    case ZelkValue::Kind::Vector: return Written::NotRepresentable;
  }
  return Written::NotRepresentable;
}

// A list or map being written: its elements (or entries) not yet written,
// and the JSON array (or object) they go into.
struct WriteLevel {
  explicit WriteLevel(const ZelkValue& container, json& into) : cursor(container), out(&into) {
    if (cursor.map) {
      into = json::object();
    } else {
      into = json::array();
      // Sized once: the elements' slots stay where they are while filled.
      into.get_ref<json::array_t&>().reserve(container.as_list().size());
    }
  }
  // The next element and the slot it is written into, or null when every
  // one was written.
  const ZelkValue* next(json*& slot) {
    const std::string* key = nullptr;
    const ZelkValue* item = cursor.next(&key);
    if (item == nullptr) return nullptr;
    if (cursor.map) {
      // Keys arrive in ascending order: each insertion goes at the end.
      auto& object = out->get_ref<json::object_t&>();
      slot = &object.emplace_hint(object.end(), *key, nullptr)->second;
    } else {
      slot = &out->get_ref<json::array_t&>().emplace_back();
    }
    return item;
  }

  ElementCursor cursor;
  json* out;
};

// The lists and maps being written wait on a heap stack, so the writing
// takes no native frame per level; kMaxWriteDepth bounds the depth of the
// JSON value, which the text writer recurses through.
Written write(const ZelkValue& value, json& out) {
  if (!value.is_list() && !value.is_map()) return write_leaf(value, out);
  WalkStack<WriteLevel> levels;
  levels.push(WriteLevel(value, out));
  while (!levels.empty()) {
    json* slot = nullptr;
    const ZelkValue* item = levels.back().next(slot);
    if (item == nullptr) {
      levels.pop();
    } else if (item->is_list() || item->is_map()) {
      if (levels.size() >= kMaxWriteDepth) return Written::TooDeep;
      levels.push(WriteLevel(*item, *slot));
    } else if (Written w = write_leaf(*item, *slot); w != Written::Ok) {
      return w;
    }
  }
  return Written::Ok;
}

// Builds the value straight from the parser's events. Containers under
// construction sit on a stack; a finished value goes into the container on
// top, or becomes the result.
class ValueBuilder {
 public:
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  bool null() { return put(ZelkValue()); }
  bool boolean(bool b) { return put(ZelkValue(b)); }
  bool number_integer(number_integer_t n) { return put(ZelkValue(n)); }
  // An integer past the signed 64-bit range (up to 2^64 - 1 here, beyond it
  // through number_float) is read as the nearest Float.
  bool number_unsigned(number_unsigned_t n) {
    if (n > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return put(ZelkValue(static_cast<double>(n)));
    }
    return put(ZelkValue(static_cast<std::int64_t>(n)));
  }
  bool number_float(number_float_t f, const string_t&) { return put(ZelkValue(f)); }
  bool string(string_t& s) { return put(ZelkValue(std::move(s))); }
  bool binary(binary_t&) { return false; }  // JSON text holds no binary values

  bool start_object(std::size_t) { return open(true); }
  bool key(string_t& k) {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(false); }
  bool end_array() { return close(); }

  // Malformed text, and a number past the 64-bit float range.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  ZelkValue take_result() { return std::move(result_); }

 private:
  struct Frame {
    bool object = false;
    std::string key;                  // the key of the member being read
    ZelkValue::List items;            // array elements
    ValueMap::Entries members;  // object members in text order
  };

  bool open(bool object) {
    if (frames_.size() + 1 >= kMaxReadDepth) return false;
    frames_.emplace_back();
    frames_.back().object = object;
    return true;
  }

  bool close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    if (f.object) return put(ZelkValue(ValueMap::from_entries(std::move(f.members))));
    return put(ZelkValue(std::move(f.items)));
  }

  bool put(ZelkValue v) {
    if (frames_.empty()) {
      result_ = std::move(v);
    } else if (Frame& top = frames_.back(); top.object) {
      top.members.emplace_back(std::move(top.key), std::move(v));
    } else {
      top.items.push_back(std::move(v));
    }
    return true;
  }

  std::vector<Frame> frames_;
  ZelkValue result_;
};

}  // namespace

Written to_json(const ZelkValue& value, nlohmann::json& out) { return write(value, out); }

Outcome<std::string> encode(const ZelkValue& value, bool pretty) {
  json doc;
  switch (write(value, doc)) {
    case Written::Ok: break;
    case Written::NotRepresentable: return std::optional<std::string>();
    case Written::TooDeep:
      return std::unexpected("`json.encode` cannot write a value nested more than " +
                             std::to_string(kMaxWriteDepth) + " levels deep");
  }
  try {
    return std::optional<std::string>(doc.dump(pretty ? 2 : -1));
  } catch (const json::exception&) {
    return std::optional<std::string>();  // a String that is not valid UTF-8
  }
}

std::optional<ZelkValue> decode(std::string_view text) {
  // The reader would skip a leading byte-order mark; it is no JSON white
  // space, so the text is refused like any other stray character. It
  // would also stop at a NUL byte as at the end of the text; a NUL is no
  // JSON white space either (nor allowed raw inside a string), so text
  // holding one is malformed wherever it stands.
  if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return std::nullopt;
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const json::exception&) {
    ok = false;
  }
  if (!ok) return std::nullopt;
  return builder.take_result();
}

}  // namespace zelk::executor::builtins::json_ns
