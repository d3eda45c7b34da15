#include "executor/eval/builtins/json/json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "executor/value/element_cursor.hpp"
#include "executor/value/value_size.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor::builtins::json_ns {

namespace {

using nlohmann::json;

// JSON text is written straight into the output string, leaf by leaf:
// no JSON document is built, so nothing is left to release but the text
// (a document's release allocates, which a failed allocation cannot
// afford). Each leaf goes through the library's own writer, so numbers and
// strings read exactly as the library writes them.
class TextWriter {
 public:
  TextWriter(std::string& out, bool pretty)
      : out_(out), pretty_(pretty),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    nlohmann::json::error_handler_t::strict) {}

  // A value that is no list or map.
  Written leaf(const ZelkValue& v) {
    switch (v.kind()) {
      case ZelkValue::Kind::Null: out_ += "null"; return Written::Ok;
      case ZelkValue::Kind::Bool: out_ += v.as_bool() ? "true" : "false"; return Written::Ok;
      case ZelkValue::Kind::Int: return scalar(json(v.as_int()));
      case ZelkValue::Kind::Float:
        // The writer would print a non-finite number as null too; saying so
        // here keeps the output valid JSON whatever the writer's default.
        if (!std::isfinite(v.as_float())) {
          out_ += "null";
          return Written::Ok;
        }
        return scalar(json(v.as_float()));
      case ZelkValue::Kind::String: return text(v.as_string());
      case ZelkValue::Kind::Date: return text(v.as_date().display());
      case ZelkValue::Kind::LocalTime: return text(v.as_local_time().display());
      case ZelkValue::Kind::Time: return text(v.as_time().display());
      case ZelkValue::Kind::DateTime: return text(v.as_datetime().display());
      case ZelkValue::Kind::LocalDateTime: return text(v.as_local_datetime().display());
      case ZelkValue::Kind::Duration: return text(v.as_duration().display());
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
  // A quoted, escaped string; NotRepresentable when it is not valid UTF-8.
  Written text(std::string_view s) {
    try {
      serializer_.dump(json(s), false, false, 0);
    } catch (const json::exception&) {
      return Written::NotRepresentable;
    }
    return Written::Ok;
  }
  // The opening of a list or map at `depth` levels (0 for the root).
  void open(bool map) { out_ += map ? '{' : '['; }
  // Before the element `index` of a container at `depth`: its separator.
  void before_element(std::size_t index, std::size_t depth) {
    if (index > 0) out_ += ',';
    if (pretty_) new_line(depth + 1);
  }
  // After a map key.
  void colon() { out_ += pretty_ ? ": " : ":"; }
  // The closing of a container at `depth` that held `count` elements.
  void close(bool map, std::size_t count, std::size_t depth) {
    if (pretty_ && count > 0) new_line(depth);
    out_ += map ? '}' : ']';
  }

 private:
  Written scalar(const json& j) {
    serializer_.dump(j, false, false, 0);
    return Written::Ok;
  }
  void new_line(std::size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
  }

  std::string& out_;
  bool pretty_;
  nlohmann::detail::serializer<json> serializer_;
};

// A list or map being written: its elements (or entries) not yet written,
// and how many were.
struct WriteLevel {
  explicit WriteLevel(const ZelkValue& container) noexcept : cursor(container), written(0) {}
  ElementCursor cursor;
  std::size_t written;
};

// The lists and maps being written wait on a heap stack, so the writing
// takes no native frame per level; kMaxWriteDepth bounds the depth, as it
// did when a library document held the value. The text stops growing once
// it passes kMaxResultBytes.
Written write(const ZelkValue& value, std::string& out, bool pretty) {
  TextWriter writer(out, pretty);
  if (!value.is_list() && !value.is_map()) return writer.leaf(value);
  WalkStack<WriteLevel> levels;
  writer.open(value.is_map());
  levels.push(WriteLevel(value));
  while (!levels.empty()) {
    WriteLevel& level = levels.back();
    const std::size_t depth = levels.size() - 1;
    const std::string* key = nullptr;
    const ZelkValue* item = level.cursor.next(&key);
    if (item == nullptr) {
      writer.close(level.cursor.map, level.written, depth);
      levels.pop();
      continue;
    }
    writer.before_element(level.written++, depth);
    if (key != nullptr) {
      if (Written w = writer.text(*key); w != Written::Ok) return w;
      writer.colon();
    }
    if (item->is_list() || item->is_map()) {
      if (levels.size() >= kMaxWriteDepth) return Written::TooDeep;
      writer.open(item->is_map());
      levels.push(WriteLevel(*item));
    } else if (Written w = writer.leaf(*item); w != Written::Ok) {
      return w;
    }
    if (out.size() > kMaxResultBytes) return Written::TooLarge;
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

Outcome<std::string> encode(const ZelkValue& value, bool pretty) {
  // A value whose unfolding, which its text writes, would add past the
  // bounds of value_size.hpp is refused before any of it is written.
  if (unfolding_adds_past_limits(value)) return std::unexpected(cannot_write_unfolded("json.encode"));
  std::string text;
  switch (write(value, text, pretty)) {
    case Written::Ok: break;
    case Written::NotRepresentable: return std::optional<std::string>();
    case Written::TooDeep:
      return std::unexpected("`json.encode` cannot write a value nested more than " +
                             std::to_string(kMaxWriteDepth) + " levels deep");
    case Written::TooLarge: return std::unexpected(result_too_large("json.encode"));
  }
  return std::optional<std::string>(std::move(text));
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
