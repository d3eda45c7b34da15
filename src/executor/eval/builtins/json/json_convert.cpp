#include "executor/eval/builtins/json/json_convert.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zelk::executor::builtins::json_ns {

namespace {

using nlohmann::json;

bool write(const ZelkValue& v, json& out, std::size_t depth) {
  switch (v.kind()) {
    case ZelkValue::Kind::Null: out = nullptr; return true;
    case ZelkValue::Kind::Bool: out = v.as_bool(); return true;
    case ZelkValue::Kind::Int: out = v.as_int(); return true;
    case ZelkValue::Kind::Float:
      // The writer would print a non-finite number as null too; saying so
      // here keeps the output valid JSON whatever the writer's default.
      if (std::isfinite(v.as_float())) {
        out = v.as_float();
      } else {
        out = nullptr;
      }
      return true;
    case ZelkValue::Kind::String: out = v.as_string(); return true;
    case ZelkValue::Kind::List: {
      if (depth >= kMaxWriteDepth) return false;
      out = json::array();
      auto& array = out.get_ref<json::array_t&>();
      array.reserve(v.as_list().size());
      for (const ZelkValue& e : v.as_list()) {
        array.emplace_back();
        if (!write(e, array.back(), depth + 1)) return false;
      }
      return true;
    }
    case ZelkValue::Kind::Map: {
      if (depth >= kMaxWriteDepth) return false;
      out = json::object();
      auto& object = out.get_ref<json::object_t&>();
      for (const auto& [key, e] : v.as_map()) {
        // Keys arrive in ascending order: each insertion goes at the end.
        auto it = object.emplace_hint(object.end(), key, nullptr);
        if (!write(e, it->second, depth + 1)) return false;
      }
      return true;
    }
    case ZelkValue::Kind::Date: out = v.as_date().display(); return true;
    case ZelkValue::Kind::LocalTime: out = v.as_local_time().display(); return true;
    case ZelkValue::Kind::Time: out = v.as_time().display(); return true;
    case ZelkValue::Kind::DateTime: out = v.as_datetime().display(); return true;
    case ZelkValue::Kind::LocalDateTime: out = v.as_local_datetime().display(); return true;
    case ZelkValue::Kind::Duration: out = v.as_duration().display(); return true;
    case ZelkValue::Kind::Binary:
    case ZelkValue::Kind::Node:
    case ZelkValue::Kind::Relationship:
    case ZelkValue::Kind::Path:
    case ZelkValue::Kind::Point:
    case ZelkValue::Kind::Vector: return false;
  }
  return false;
}

// Whether a number token is written as an integer (no fraction, no
// exponent).
bool integer_literal(std::string_view token) noexcept {
  return token.find_first_of(".eE") == std::string_view::npos;
}

std::string integer_out_of_range(std::string_view token) {
  constexpr std::size_t kShown = 40;
  std::string shown(token.substr(0, kShown));
  if (token.size() > kShown) shown += "...";
  return "json.decode: integer " + shown + " is outside the 64-bit integer range";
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
  bool number_unsigned(number_unsigned_t n) {
    if (n > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      error_ = integer_out_of_range(std::to_string(n));
      return false;
    }
    return put(ZelkValue(static_cast<std::int64_t>(n)));
  }
  bool number_float(number_float_t f, const string_t& token) {
    if (integer_literal(token)) {
      error_ = integer_out_of_range(token);
      return false;
    }
    return put(ZelkValue(f));
  }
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

  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) {
    // 406: a number the float parser could not hold. An integer literal
    // that long is reported like any other integer out of range.
    if (e.id == 406 && integer_literal(token)) error_ = integer_out_of_range(token);
    return false;
  }

  ZelkValue take_result() { return std::move(result_); }
  std::optional<std::string>& error() { return error_; }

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
  std::optional<std::string> error_;
};

}  // namespace

bool to_json(const ZelkValue& value, nlohmann::json& out) { return write(value, out, 0); }

std::optional<std::string> encode(const ZelkValue& value, bool pretty) {
  json doc;
  if (!write(value, doc, 0)) return std::nullopt;
  try {
    return doc.dump(pretty ? 2 : -1);
  } catch (const json::exception&) {
    return std::nullopt;  // a String that is not valid UTF-8
  }
}

Outcome<ZelkValue> decode(std::string_view text) {
  // The reader would skip a leading byte-order mark; it is no JSON white
  // space, so the text is refused like any other stray character.
  if (text.starts_with("\xEF\xBB\xBF")) return std::optional<ZelkValue>();
  ValueBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/false);
  } catch (const json::exception&) {
    ok = false;
  }
  if (builder.error()) return std::unexpected(std::move(*builder.error()));
  if (!ok) return std::optional<ZelkValue>();
  return std::optional<ZelkValue>(builder.take_result());
}

}  // namespace zelk::executor::builtins::json_ns
