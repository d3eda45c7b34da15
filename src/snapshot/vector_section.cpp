// The vector-index section: its canonical JSON writer and its reader. The
// reader lets nlohmann-json check the syntax (its SAX parser, which does not
// recurse) and collect the tokens, then reads the typed structures from the
// tokens; token positions come from an input iterator that records how far
// the parser has read, so every message can name its line and column.
#include "snapshot/vector_section.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "store/types/float_text.hpp"

namespace zelk::snapshot {

namespace {

using store::HnswNodeSnapshot;
using store::HnswParams;
using store::HnswQuantization;
using store::HnswSnapshot;
using store::StoredIndexEntity;
using store::VectorIndexSnapshot;
using store::VectorSimilarity;
using store::VectorValues;
using store::ZelkVector;

// The error side is a finished message with its position already in it, so the nested readers hand
// it outwards unchanged.
template <class T>
using Result = std::expected<T, std::string>;

// nlohmann-json's exception texts start with "[json.exception.<kind>.<id>] ";
// the rest names the fault (and, for parse errors, the line and column).
std::string library_message(const std::exception& e) {
  // Only the bracketed prefix goes: "[json.exception.type_error.316] invalid UTF-8 byte" becomes
  // "invalid UTF-8 byte". A text without that prefix, or without the closing "] ", is returned
  // whole.
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (const auto end = text.find("] "); end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// ---- writer ----------------------------------------------------------------

class Writer {
 public:
  // Moves the buffer out, so it is the last call on a writer.
  std::string take() { return std::move(out_); }

  // Appends text as it stands. The writer adds no commas or brackets by itself; each caller places
  // them, which is why the loops below test for their first element.
  void raw(std::string_view text) { out_ += text; }
  // Standard JSON escapes; nlohmann-json refuses text that is not UTF-8
  // (type_error, caught by the caller).
  void string(std::string_view text) { out_ += nlohmann::json(std::string(text)).dump(); }
  // The name is written without escaping, so it must hold no quote, backslash or control
  // character. The callers pass fixed field and variant names; text from a snapshot goes through
  // string() instead.
  void member(std::string_view name) {
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  template <class T>
  void integer(T value) {
    // The longest 64-bit values, 18446744073709551615 and -9223372036854775808, both take 20
    // characters, so 24 bytes suffice and the error code of to_chars needs no check. to_chars
    // writes no terminating zero, hence the append by range.
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out_.append(buf, end);
  }
  // Shortest round-trip digits of the value in its own width; non-finite
  // values (which vectors never hold) as null.
  template <class F>
  void floating(F value) {
    if (!std::isfinite(value)) {
      out_ += "null";
    } else {
      out_ += store::float_debug_text(value);
    }
  }

 private:
  std::string out_;
};

// Writes {"dimension":N,"values":{"<variant>":[...]}}, the object form that TypedReader::vector
// reads. The variant name records the coordinate type, so the reader can rebuild the same
// alternative.
void write_vector(Writer& w, const ZelkVector& vector) {
  // Indexed by the active alternative of the values' storage, so the names must stay in the order
  // of its alternatives. The reader's kVariants repeats this order and its switch maps each index
  // back to a coordinate type.
  static constexpr const char* kVariants[] = {"Float64", "Float32", "Integer64",
                                              "Integer32", "Integer16", "Integer8"};
  w.raw("{");
  w.member("dimension");
  w.integer(static_cast<std::uint64_t>(vector.dimension));
  w.raw(",");
  w.member("values");
  w.raw("{");
  w.member(kVariants[vector.values.storage().index()]);
  w.raw("[");
  // The lambda is instantiated once per coordinate type. The branch is chosen at compile time, so
  // a 32-bit float reaches floating() in its own width and gets digits for that width, not those
  // of a widened double.
  std::visit(
      [&](const auto& coords) {
        bool first = true;
        for (const auto c : coords) {
          if (!first) w.raw(",");
          first = false;
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_floating_point_v<C>) {
            w.floating(c);
          } else {
            // Widening to 64 bits changes no value and sends all integer widths through one
            // formatting routine.
            w.integer(static_cast<std::int64_t>(c));
          }
        }
      },
      vector.values.storage());
  w.raw("]}}");
}

// Members are written in the order of the field table in TypedReader::node, as is the case for the
// other structures here. The reader's array form depends on that order; its object form does not.
void write_node(Writer& w, const HnswNodeSnapshot& node) {
  w.raw("{");
  w.member("id");
  w.integer(node.id);
  w.raw(",");
  w.member("level");
  w.integer(node.level);
  w.raw(",");
  w.member("vector");
  write_vector(w, node.vector);
  w.raw(",");
  w.member("neighbors");
  w.raw("[");
  // A layer's number is not written; it is the position in the outer array. An empty layer
  // therefore still has to appear as [], or the layers after it would move down by one.
  for (std::size_t layer = 0; layer < node.neighbors.size(); ++layer) {
    if (layer != 0) w.raw(",");
    w.raw("[");
    for (std::size_t i = 0; i < node.neighbors[layer].size(); ++i) {
      if (i != 0) w.raw(",");
      w.integer(node.neighbors[layer][i]);
    }
    w.raw("]");
  }
  w.raw("]}");
}

// Writes the graph as one object. The similarity and quantization names must be among those listed
// in TypedReader::hnsw and TypedReader::params, since the reader refuses an unknown variant.
void write_hnsw(Writer& w, const HnswSnapshot& hnsw) {
  w.raw("{");
  w.member("similarity");
  w.string(hnsw.similarity.name());
  w.raw(",");
  w.member("params");
  w.raw("{");
  w.member("m");
  w.integer(hnsw.params.m);
  w.raw(",");
  w.member("ef_construction");
  w.integer(hnsw.params.ef_construction);
  w.raw(",");
  w.member("ef_search");
  w.integer(hnsw.params.ef_search);
  w.raw(",");
  w.member("quantization");
  w.string(store::hnsw_quantization_name(hnsw.params.quantization));
  w.raw("},");
  w.member("entry_point");
  // A missing entry point is written as an explicit null, so the member is present in every
  // section written here; the reader takes null and an absent member alike.
  if (hnsw.entry_point) {
    w.integer(*hnsw.entry_point);
  } else {
    w.raw("null");
  }
  w.raw(",");
  w.member("max_level");
  w.integer(hnsw.max_level);
  w.raw(",");
  w.member("rng_state");
  w.integer(hnsw.rng_state);
  w.raw(",");
  w.member("nodes");
  w.raw("[");
  for (std::size_t i = 0; i < hnsw.nodes.size(); ++i) {
    if (i != 0) w.raw(",");
    write_node(w, hnsw.nodes[i]);
  }
  w.raw("]}");
}

// ---- tokens ----------------------------------------------------------------

struct Token {
  // The parser's events flattened into one list. Containers appear as a begin and an end token
  // with their content between them, and a Key is followed directly by the tokens of its value.
  enum class Kind : std::uint8_t {
    BeginObject,
    EndObject,
    BeginArray,
    EndArray,
    Key,
    String,
    Null,
    Bool,
    Int,   // negative integer
    UInt,  // non-negative integer
    Float,
  };
  Kind kind = Kind::Null;
  // The kind tells which member is valid: the begin, end and Null kinds use none, and Key and
  // String share string_index. Reading another member than the one the kind names is undefined.
  union {
    bool boolean;
    std::int64_t int_value;
    std::uint64_t uint_value;
    double float_value;
    std::size_t string_index;  // Key and String: into the string table
  };
  // Bytes the parser had read when the token was complete.
  std::size_t end = 0;

  // A union has no active member unless one is set, so a fresh token starts with a zero integer;
  // the collector then stores the value that fits the kind.
  Token() : uint_value(0) {}
};

// " at line L column C" for the text read so far: C counts the bytes of
// line L up to and including the last one read.
std::string location(std::string_view text, std::size_t read) {
  // A count past the end is cut to the text's length, so the loop stays in bounds.
  read = std::min(read, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < read; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(read - line_start);
}

// Walks the text and tells the collector how far the parser has read.
class TrackingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Copies of an iterator share the one cursor, so the position stays visible outside even though
  // the parser works on its own copies. The cursor must outlive them.
  TrackingIterator(const char* at, const char** cursor) noexcept : at_(at), cursor_(cursor) {}
  reference operator*() const noexcept { return *at_; }
  TrackingIterator& operator++() noexcept {
    *cursor_ = ++at_;
    return *this;
  }
  // Advances through the prefix form, so the shared cursor moves here too.
  TrackingIterator operator++(int) noexcept {
    TrackingIterator before = *this;
    ++*this;
    return before;
  }
  // Compares positions only; the end iterator is never advanced and so leaves the cursor alone.
  friend bool operator==(const TrackingIterator& a, const TrackingIterator& b) noexcept {
    return a.at_ == b.at_;
  }

 private:
  const char* at_;
  const char** cursor_;
};

// The SAX handler: the parser calls one method per event and each appends one token. Returning
// false stops the parse. Texts go to a separate table that tokens refer to by index, which keeps
// Token small and trivially copyable.
class Collector {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  // The base must be the start of the text the cursor walks through, because positions are the
  // difference of the two. The collector only reads the cursor; the iterators move it.
  Collector(const char* base, const char* const* cursor) : base_(base), cursor_(cursor) {}

  std::vector<Token>& tokens() { return tokens_; }
  std::vector<std::string>& strings() { return strings_; }
  const std::string& error() const { return error_; }

  bool null() { return push(Token::Kind::Null); }
  bool boolean(bool value) {
    Token& t = add(Token::Kind::Bool);
    t.boolean = value;
    return true;
  }
  bool number_integer(number_integer_t value) {
    // The parser reports non-negative integers as unsigned.
    Token& t = add_number(Token::Kind::Int);
    t.int_value = value;
    return true;
  }
  bool number_unsigned(number_unsigned_t value) {
    Token& t = add_number(Token::Kind::UInt);
    t.uint_value = value;
    return true;
  }
  bool number_float(number_float_t value, const string_t&) {
    // Integers beyond 64 bits arrive as floats; a magnitude beyond the
    // double range would arrive as an infinity.
    if (!std::isfinite(value)) {
      // Ends the parse with its own message, as returning false from here does not make the parser
      // call parse_error.
      error_ = "number out of range" + where_text();
      return false;
    }
    Token& t = add_number(Token::Kind::Float);
    t.float_value = value;
    return true;
  }
  bool string(string_t& value) { return push_string(Token::Kind::String, value); }
  bool binary(binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return push(Token::Kind::BeginObject); }
  bool key(string_t& value) { return push_string(Token::Kind::Key, value); }
  bool end_object() { return push(Token::Kind::EndObject); }
  bool start_array(std::size_t) { return push(Token::Kind::BeginArray); }
  bool end_array() { return push(Token::Kind::EndArray); }
  // Called by the parser on a fault, with the number of bytes it had read. The parser's own prefix
  // is stripped, so its messages have the same shape as those of TypedReader.
  bool parse_error(std::size_t read, const std::string&, const nlohmann::detail::exception& e) {
    error_ = library_message(e);
    // Syntax errors name their line and column; the others (a number out
    // of range) get them here.
    if (error_.find(" at line ") == std::string::npos) {
      error_ += location(std::string_view(base_, read), read);
    }
    return false;
  }

  // The bytes taken from the text so far, including a character the parser has looked at but not
  // yet used.
  std::size_t read() const noexcept { return static_cast<std::size_t>(*cursor_ - base_); }

 private:
  std::string where_text() const;

  // The returned reference is valid only until the next token is added, since the vector may
  // reallocate; callers fill in the value at once.
  Token& add(Token::Kind kind) {
    Token& t = tokens_.emplace_back();
    t.kind = kind;
    t.end = read();
    return t;
  }
  // The parser reads one character past a number to see where it ends;
  // the token ends before that character.
  Token& add_number(Token::Kind kind) {
    Token& t = add(kind);
    const auto in_number = [](char c) {
      return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    };
    // In "[12,3]" the parser has read 4 bytes when 12 is reported; the last one is a comma, so the
    // end becomes 3. In a text that ends with the number there is no extra character: the last
    // byte is a digit and the end stays.
    if (t.end > 0 && !in_number(base_[t.end - 1])) --t.end;
    return t;
  }
  bool push(Token::Kind kind) {
    add(kind);
    return true;
  }
  bool push_string(Token::Kind kind, string_t& value) {
    Token& t = add(kind);
    // The index is taken before the push, so it is that of the string about to be stored.
    t.string_index = strings_.size();
    strings_.push_back(std::move(value));
    return true;
  }

  const char* base_;
  const char* const* cursor_;
  std::vector<Token> tokens_;
  std::vector<std::string> strings_;
  std::string error_;
};

std::string Collector::where_text() const {
  return location(std::string_view(base_, static_cast<std::size_t>(*cursor_ - base_)), read());
}

// ---- typed reading ---------------------------------------------------------

std::string quoted_list(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  const auto q = [](std::string_view n) { return "`" + std::string(n) + "`"; };
  if (names.size() == 1) return "expected " + q(names[0]);
  if (names.size() == 2) return "expected " + q(names[0]) + " or " + q(names[1]);
  std::string out = "expected one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ", ";
    out += q(names[i]);
  }
  return out;
}

// A recursive-descent reader over the collected tokens. Each method consumes exactly the tokens of
// the value it reads, and at_ only moves forward. The call depth follows the fixed structure of
// the section, not the nesting of the input, as unknown content is passed over by skip_value. The
// token list is not changed while reading, so references to tokens stay valid across nested reads.
class TypedReader {
 public:
  TypedReader(std::vector<Token>& tokens, std::vector<std::string>& strings, std::string_view text)
      : tokens_(tokens), strings_(strings), text_(text) {}

  // Entry point: the section is an array of index entries, and the first fault ends the reading
  // with no partial result.
  Result<std::vector<VectorIndexSnapshot>> entries() {
    std::vector<VectorIndexSnapshot> out;
    auto ok = sequence([&]() -> Result<void> {
      auto entry = index_snapshot();
      if (!entry) return std::unexpected(entry.error());
      out.push_back(std::move(*entry));
      return {};
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

 private:
  using Kind = Token::Kind;

  // The token stream of a successful parse is balanced and holds one whole
  // value, so reading the expected structure never runs past its end; the
  // check only guards that reasoning.
  const Token& peek() {
    // An EndArray stands in for the end of the tokens because it ends the loop in sequence() and,
    // not being a Key, the one in structure() as well.
    static const Token kEnd = [] {
      Token t;
      t.kind = Kind::EndArray;
      return t;
    }();
    return at_ < tokens_.size() ? tokens_[at_] : kEnd;
  }
  const Token& next() {
    const Token& t = peek();
    if (at_ < tokens_.size()) ++at_;
    return t;
  }

  // Places the message at the end of the given token, not at the reader's current position, so a
  // fault found after reading on still names the right spot.
  std::unexpected<std::string> fail(const Token& at, std::string message) const {
    return std::unexpected(message + location(text_, at.end));
  }

  // Words a token for "invalid type" and "invalid value" messages. Strings are dumped as JSON, so
  // quotes and control characters inside them appear escaped.
  std::string describe(const Token& t) const {
    switch (t.kind) {
      case Kind::Null: return "null";
      case Kind::Bool: return std::string("boolean `") + (t.boolean ? "true" : "false") + "`";
      case Kind::Int: return "integer `" + std::to_string(t.int_value) + "`";
      case Kind::UInt: return "integer `" + std::to_string(t.uint_value) + "`";
      case Kind::Float: return "floating point `" + store::float_debug_text(t.float_value) + "`";
      case Kind::String:
      case Kind::Key: return "string " + nlohmann::json(strings_[t.string_index]).dump();
      case Kind::BeginObject: return "map";
      case Kind::BeginArray: return "sequence";
      case Kind::EndObject:
      case Kind::EndArray: break;
    }
    return "end of input";
  }

  std::unexpected<std::string> invalid_type(const Token& t, std::string_view expected) const {
    return fail(t, "invalid type: " + describe(t) + ", expected " + std::string(expected));
  }

  // Skips one value of any kind, nested ones without recursion.
  void skip_value() {
    // A scalar leaves the depth at 0 and ends the loop after one token. For {"a":[1]} the depth
    // goes 1, 1, 2, 2, 1, 0 and the loop stops just past the closing brace, at the next member.
    std::size_t depth = 0;
    do {
      const Token& t = next();
      if (t.kind == Kind::BeginObject || t.kind == Kind::BeginArray) {
        ++depth;
      } else if (t.kind == Kind::EndObject || t.kind == Kind::EndArray) {
        if (depth == 0) return;  // unbalanced: cannot happen after a parse
        --depth;
      }
    } while (depth != 0 && at_ < tokens_.size());
  }

  // Accepts the full unsigned range. A negative integer has the right type but a wrong value and
  // is reported so. 18446744073709551615 is read, while 18446744073709551616 no longer fits 64
  // bits, arrives as a Float and is an invalid type.
  Result<std::uint64_t> u64() {
    const Token& t = next();
    if (t.kind == Kind::UInt) return t.uint_value;
    if (t.kind == Kind::Int) {
      return fail(t, "invalid value: " + describe(t) + ", expected u64");
    }
    return invalid_type(t, "u64");
  }

  Result<std::string> string() {
    const Token& t = next();
    if (t.kind != Kind::String) return invalid_type(t, "a string");
    // Moves the text out of the table, which works because no token is read twice. Keys and
    // variant names are only looked at and stay in place.
    return std::move(strings_[t.string_index]);
  }

  // Reads a signed integer of type T. A float token is refused even if it has no fraction; an
  // integer outside T's range falls through to the "invalid value" message at the end. For
  // std::int8_t, -128 and 127 are read, and 300 gives "invalid value: integer `300`, expected i8".
  template <class T>
  Result<T> integer(std::string_view what) {
    const Token& t = next();
    if (t.kind == Kind::Int) {
      if (t.int_value >= std::numeric_limits<T>::min() && t.int_value <= std::numeric_limits<T>::max()) {
        return static_cast<T>(t.int_value);
      }
    } else if (t.kind == Kind::UInt) {
      // The limit is cast to unsigned so that both sides have the same type; T's maximum is
      // positive, so the cast keeps its value.
      if (t.uint_value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return static_cast<T>(t.uint_value);
      }
    } else {
      return invalid_type(t, what);
    }
    return fail(t, "invalid value: " + describe(t) + ", expected " + std::string(what));
  }

  // Integers count as numbers too, so a coordinate may be written as 1 instead of 1.0. Beyond 2^53
  // the conversion rounds: 9007199254740993 becomes 9007199254740992.
  Result<double> number(std::string_view what) {
    const Token& t = next();
    switch (t.kind) {
      case Kind::Int: return static_cast<double>(t.int_value);
      case Kind::UInt: return static_cast<double>(t.uint_value);
      case Kind::Float: return t.float_value;
      default: return invalid_type(t, what);
    }
  }

  Result<float> number32() {
    // number() moves past the token, so its index is kept for the range message below.
    const std::size_t at = at_;
    auto d = number("f32");
    if (!d) return std::unexpected(d.error());
    // Rounded to the nearest 32-bit value; from the midpoint between the
    // largest 32-bit float and 2^128 on, that would be an infinity.
    if (std::fabs(*d) >= 0x1.ffffffp127) {
      return fail(tokens_[at], "invalid value: " + describe(tokens_[at]) + ", expected f32");
    }
    return static_cast<float>(*d);
  }

  // A JSON array, one call of `item` per element.
  template <class F>
  Result<void> sequence(F&& item) {
    // The opening bracket is consumed here and the closing one after the loop, so `item` sees only
    // elements and must consume one whole element per call. An empty array makes no call.
    const Token& t = next();
    if (t.kind != Kind::BeginArray) return invalid_type(t, "a sequence");
    while (peek().kind != Kind::EndArray) {
      if (auto ok = item(); !ok) return ok;
    }
    next();
    return {};
  }

  // A structure in object form (members in any order, unknown ones
  // skipped) or array form (the members' values in order). `read(i)` reads
  // the value of field i. Fields in `optional` may be absent from the
  // object form; the answer says which fields were present.
  template <class F>
  Result<std::uint32_t> structure(std::string_view name, std::span<const std::string_view> fields,
                                  std::uint32_t optional, F&& read) {
    // Both forms share the `seen` mask, bit i standing for field i, so a structure can have at
    // most 32 fields. `read` must consume exactly one value, or the next token would be taken for
    // a member name.
    const Token& open = next();
    std::uint32_t seen = 0;
    if (open.kind == Kind::BeginObject) {
      while (true) {
        const Token& key = next();
        // In a balanced stream the token after a member's value is either another key or the
        // closing brace, so anything but a key ends the object. The first required field still
        // unseen, in table order, is the one reported.
        if (key.kind != Kind::Key) {
          for (std::size_t i = 0; i < fields.size(); ++i) {
            const std::uint32_t bit = std::uint32_t{1} << i;
            if ((seen & bit) == 0 && (optional & bit) == 0) {
              return fail(key, "missing field `" + std::string(fields[i]) + "`");
            }
          }
          return seen;
        }
        const std::string& member = strings_[key.string_index];
        std::size_t i = 0;
        while (i < fields.size() && fields[i] != member) ++i;
        // The key is already consumed; its value must be passed over whole so that the loop goes
        // on at the next key. Unknown members are not recorded, so repeating one is no error.
        if (i == fields.size()) {
          skip_value();
          continue;
        }
        const std::uint32_t bit = std::uint32_t{1} << i;
        // Checked before the value is read, so a repeated member cannot overwrite or extend what
        // the first one stored.
        if ((seen & bit) != 0) return fail(key, "duplicate field `" + member + "`");
        seen |= bit;
        if (auto ok = read(i); !ok) return std::unexpected(ok.error());
      }
    }
    if (open.kind == Kind::BeginArray) {
      for (std::size_t i = 0; i < fields.size(); ++i) {
        // The array form has no way to leave out a field, so `optional` does not apply and every
        // value is needed. HnswParams given as [16,200] fails at i = 2 with "invalid length 2,
        // expected struct HnswParams with 4 elements".
        if (peek().kind == Kind::EndArray) {
          return fail(next(), "invalid length " + std::to_string(i) + ", expected struct " +
                                  std::string(name) + " with " + std::to_string(fields.size()) +
                                  " elements");
        }
        if (auto ok = read(i); !ok) return std::unexpected(ok.error());
        seen |= std::uint32_t{1} << i;
      }
      // Surplus elements are an error, unlike unknown members of the object form, since a bare
      // value has no name to tell what it is.
      if (peek().kind != Kind::EndArray) return fail(peek(), "trailing characters");
      next();
      return seen;
    }
    return invalid_type(open, "struct " + std::string(name));
  }

  // An enumeration variant without content: its name as a string, or an
  // object whose only member is the name, holding null.
  Result<std::size_t> unit_variant(std::string_view name, std::span<const std::string_view> names) {
    // Returns names.size() when the name is not in the table, which the callers test before using
    // the index.
    const auto find = [&](const std::string& s) {
      std::size_t i = 0;
      while (i < names.size() && names[i] != s) ++i;
      return i;
    };
    const Token& t = next();
    if (t.kind == Kind::String) {
      const std::string& s = strings_[t.string_index];
      const std::size_t i = find(s);
      if (i == names.size()) return fail(t, "unknown variant `" + s + "`, " + quoted_list(names));
      return i;
    }
    if (t.kind != Kind::BeginObject) return invalid_type(t, "enum " + std::string(name));
    // An empty object has no key: the next token is its closing brace, which gives the "invalid
    // type: map" message.
    const Token& key = next();
    if (key.kind != Kind::Key) return fail(key, "invalid type: map, expected enum " + std::string(name));
    const std::string& s = strings_[key.string_index];
    const std::size_t i = find(s);
    if (i == names.size()) return fail(key, "unknown variant `" + s + "`, " + quoted_list(names));
    const Token& value = next();
    // The member's value must be null, as such a variant carries no content: {"Cosine":null} reads
    // the same as "Cosine".
    if (value.kind != Kind::Null) return invalid_type(value, "unit variant");
    const Token& close = next();
    if (close.kind != Kind::EndObject) {
      return fail(close, "invalid type: map with more than one member, expected enum " +
                             std::string(name));
    }
    return i;
  }

  // An enumeration variant with content: an object whose only member is the
  // variant's name; `read(i)` reads the content of variant i.
  template <class F>
  Result<void> newtype_variant(std::string_view name, std::span<const std::string_view> names,
                               F&& read) {
    const auto find = [&](const std::string& s) {
      std::size_t i = 0;
      while (i < names.size() && names[i] != s) ++i;
      return i;
    };
    const Token& t = next();
    // A bare string can never be right here, as the content would be missing; the two messages
    // tell an unknown name from a known one that lacks its content.
    if (t.kind == Kind::String) {
      const std::string& s = strings_[t.string_index];
      if (find(s) == names.size()) return fail(t, "unknown variant `" + s + "`, " + quoted_list(names));
      return fail(t, "invalid type: unit variant, expected newtype variant");
    }
    if (t.kind != Kind::BeginObject) return invalid_type(t, "enum " + std::string(name));
    const Token& key = next();
    if (key.kind != Kind::Key) return fail(key, "invalid type: map, expected enum " + std::string(name));
    const std::string& s = strings_[key.string_index];
    const std::size_t i = find(s);
    if (i == names.size()) return fail(key, "unknown variant `" + s + "`, " + quoted_list(names));
    // `read` consumes the content, so the next token must be the closing brace; a second member
    // shows up there as a key and is refused.
    if (auto ok = read(i); !ok) return ok;
    const Token& close = next();
    if (close.kind != Kind::EndObject) {
      return fail(close, "invalid type: map with more than one member, expected enum " +
                             std::string(name));
    }
    return {};
  }

  // Reads the coordinate array for one variant. T decides the alternative that the VectorValues
  // built at the end holds; `what` names the type in messages of the integer branch, while the two
  // float branches name their own.
  template <class T>
  Result<void> coordinates(ZelkVector& vector, std::string_view what) {
    std::vector<T> values;
    auto ok = sequence([&]() -> Result<void> {
      if constexpr (std::is_same_v<T, double>) {
        auto v = number("f64");
        if (!v) return std::unexpected(v.error());
        values.push_back(*v);
      } else if constexpr (std::is_same_v<T, float>) {
        auto v = number32();
        if (!v) return std::unexpected(v.error());
        values.push_back(*v);
      } else {
        auto v = integer<T>(what);
        if (!v) return std::unexpected(v.error());
        values.push_back(*v);
      }
      return {};
    });
    if (!ok) return ok;
    // Assigned only after the whole array was read, so a fault midway leaves the vector's values
    // as they were.
    vector.values = VectorValues(std::move(values));
    return {};
  }

  // Reads the two members in either order, since each is stored on its own.
  Result<ZelkVector> vector() {
    static constexpr std::string_view kFields[] = {"dimension", "values"};
    static constexpr std::string_view kVariants[] = {"Float64",   "Float32",   "Integer64",
                                                     "Integer32", "Integer16", "Integer8"};
    ZelkVector out;
    auto ok = structure("ZelkVector", kFields, 0, [&](std::size_t field) -> Result<void> {
      if (field == 0) {
        auto d = u64();
        if (!d) return std::unexpected(d.error());
        out.dimension = static_cast<std::size_t>(*d);
        return {};
      }
      return newtype_variant("VectorValues", kVariants, [&](std::size_t v) -> Result<void> {
        // The index comes from kVariants, so the cases must follow that table; newtype_variant
        // passes only indexes 0 to 5, and the default therefore stands for "Integer8" alone.
        switch (v) {
          case 0: return coordinates<double>(out, "f64");
          case 1: return coordinates<float>(out, "f32");
          case 2: return coordinates<std::int64_t>(out, "i64");
          case 3: return coordinates<std::int32_t>(out, "i32");
          case 4: return coordinates<std::int16_t>(out, "i16");
          default: return coordinates<std::int8_t>(out, "i8");
        }
      });
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

  Result<HnswNodeSnapshot> node() {
    static constexpr std::string_view kFields[] = {"id", "level", "vector", "neighbors"};
    HnswNodeSnapshot out;
    auto ok = structure("HnswNodeSnapshot", kFields, 0, [&](std::size_t field) -> Result<void> {
      switch (field) {
        case 0: {
          auto v = u64();
          if (!v) return std::unexpected(v.error());
          out.id = *v;
          return {};
        }
        case 1: {
          auto v = u64();
          if (!v) return std::unexpected(v.error());
          out.level = *v;
          return {};
        }
        case 2: {
          auto v = vector();
          if (!v) return std::unexpected(v.error());
          out.vector = std::move(*v);
          return {};
        }
        // One inner array per layer, added in input order, so the position in `neighbors` is the
        // layer number, as write_node wrote it.
        default: {
          out.neighbors.clear();
          return sequence([&]() -> Result<void> {
            std::vector<std::uint64_t> layer;
            auto inner = sequence([&]() -> Result<void> {
              auto id = u64();
              if (!id) return std::unexpected(id.error());
              layer.push_back(*id);
              return {};
            });
            if (!inner) return inner;
            out.neighbors.push_back(std::move(layer));
            return {};
          });
        }
      }
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

  Result<HnswParams> params() {
    static constexpr std::string_view kFields[] = {"m", "ef_construction", "ef_search",
                                                   "quantization"};
    // Index 0 becomes None and any other index Int8, so a further name in this table also needs
    // the choice below extended.
    static constexpr std::string_view kQuantization[] = {"None", "Int8"};
    HnswParams out;
    auto ok = structure("HnswParams", kFields, 0, [&](std::size_t field) -> Result<void> {
      if (field == 3) {
        auto q = unit_variant("HnswQuantization", kQuantization);
        if (!q) return std::unexpected(q.error());
        out.quantization = *q == 0 ? HnswQuantization::None : HnswQuantization::Int8;
        return {};
      }
      // The three numeric fields share this path. The assignment picks its target by field index
      // and so depends on the order of kFields.
      auto v = u64();
      if (!v) return std::unexpected(v.error());
      (field == 0 ? out.m : field == 1 ? out.ef_construction : out.ef_search) = *v;
      return {};
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

  Result<HnswSnapshot> hnsw() {
    static constexpr std::string_view kFields[] = {"similarity", "params",    "entry_point",
                                                   "max_level",  "rng_state", "nodes"};
    // The index found in this table is cast to the enumeration, so the names must stand in the
    // enumerators' order, whose values the assertion below pins: "Dot" at index 2 becomes
    // VectorSimilarity::Dot.
    static constexpr std::string_view kSimilarity[] = {"Cosine", "Euclidean", "Dot", "Manhattan"};
    static_assert(VectorSimilarity::Cosine == 0 && VectorSimilarity::Euclidean == 1 &&
                  VectorSimilarity::Dot == 2 && VectorSimilarity::Manhattan == 3);
    HnswSnapshot out;
    // The mask 1u << 2 makes field 2, entry_point, the one member that may be absent; the result
    // then keeps its default. If a field is inserted before it, the mask must move along.
    auto ok = structure("HnswSnapshot", kFields, 1u << 2, [&](std::size_t field) -> Result<void> {
      switch (field) {
        case 0: {
          auto s = unit_variant("VectorSimilarity", kSimilarity);
          if (!s) return std::unexpected(s.error());
          out.similarity = VectorSimilarity(static_cast<VectorSimilarity::Kind>(*s));
          return {};
        }
        case 1: {
          auto p = params();
          if (!p) return std::unexpected(p.error());
          out.params = *p;
          return {};
        }
        case 2: {
          // Null is looked at first because u64() would refuse it as an invalid type. It has to be
          // consumed here, or the reader would take it for the next member's name.
          if (peek().kind == Kind::Null) {
            next();
            out.entry_point.reset();
            return {};
          }
          auto v = u64();
          if (!v) return std::unexpected(v.error());
          out.entry_point = *v;
          return {};
        }
        case 3:
        case 4: {
          auto v = u64();
          if (!v) return std::unexpected(v.error());
          (field == 3 ? out.max_level : out.rng_state) = *v;
          return {};
        }
        default: {
          out.nodes.clear();
          return sequence([&]() -> Result<void> {
            auto n = node();
            if (!n) return std::unexpected(n.error());
            out.nodes.push_back(std::move(*n));
            return {};
          });
        }
      }
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

  // Reads one entry, the counterpart of one loop pass in encode_vector_section. A field added to
  // the table is required at once, so sections written without it are refused unless its bit is
  // set in the optional mask.
  Result<VectorIndexSnapshot> index_snapshot() {
    static constexpr std::string_view kFields[] = {"name", "entity", "label", "property", "data"};
    static constexpr std::string_view kEntity[] = {"Node", "Relationship"};
    static constexpr std::string_view kBackend[] = {"Hnsw"};
    VectorIndexSnapshot out;
    auto ok = structure("VectorIndexSnapshot", kFields, 0, [&](std::size_t field) -> Result<void> {
      switch (field) {
        case 1: {
          auto e = unit_variant("StoredIndexEntity", kEntity);
          if (!e) return std::unexpected(e.error());
          out.entity = *e == 0 ? StoredIndexEntity::Node : StoredIndexEntity::Relationship;
          return {};
        }
        case 4:
          // With a single backend name the variant index can only be 0 and is ignored; a second
          // name would need a choice on it here.
          return newtype_variant("VectorBackendSnapshot", kBackend, [&](std::size_t) -> Result<void> {
            auto h = hnsw();
            if (!h) return std::unexpected(h.error());
            out.data.hnsw = std::move(*h);
            return {};
          });
        // Fields 0, 2 and 3 are plain strings; the assignment below picks the target by index.
        default: {
          auto s = string();
          if (!s) return std::unexpected(s.error());
          (field == 0 ? out.name : field == 2 ? out.label : out.property) = std::move(*s);
          return {};
        }
      }
    });
    if (!ok) return std::unexpected(ok.error());
    return out;
  }

  std::vector<Token>& tokens_;
  std::vector<std::string>& strings_;
  std::string_view text_;
  std::size_t at_ = 0;
};

// The four white-space characters of JSON; a form feed or a no-break space is not among them.
bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::expected<std::string, std::string> encode_vector_section(
    std::span<const VectorIndexSnapshot> entries) {
  // nlohmann-json throws from Writer::string for a name, label or property that is not valid
  // UTF-8. The text built so far is then dropped and the caller gets only the message. No entries
  // give "[]", and no white space is written between tokens.
  try {
    Writer w;
    w.raw("[");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const VectorIndexSnapshot& e = entries[i];
      if (i != 0) w.raw(",");
      w.raw("{");
      w.member("name");
      w.string(e.name);
      w.raw(",");
      w.member("entity");
      w.string(store::serialised_name(e.entity));
      w.raw(",");
      w.member("label");
      w.string(e.label);
      w.raw(",");
      w.member("property");
      w.string(e.property);
      w.raw(",");
      w.member("data");
      w.raw("{");
      w.member("Hnsw");
      write_hnsw(w, e.data.hnsw);
      w.raw("}}");
    }
    w.raw("]");
    return w.take();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(library_message(e));
  }
}

std::expected<std::vector<VectorIndexSnapshot>, std::string> decode_vector_section(
    std::span<const std::uint8_t> bytes) {
  // No bytes at all mean no indexes. A section of white space alone is not empty and goes to the
  // parser, which refuses it.
  if (bytes.empty()) return std::vector<VectorIndexSnapshot>{};
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // The parser would skip a byte-order mark; the section has none.
  if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("expected value" + location(text, 1));
  try {
    // Shared by both iterators and the collector: the iterators move it and the collector turns it
    // into positions. It must be declared before them and live until the last read() below.
    const char* cursor = text.data();
    Collector collector(text.data(), &cursor);
    // With strict off the parser stops after the first whole value instead of demanding the end of
    // the text, which leaves the check of the rest to the loop below.
    const bool parsed = nlohmann::json::sax_parse(
        TrackingIterator(text.data(), &cursor), TrackingIterator(text.data() + text.size(), &cursor),
        &collector, nlohmann::json::input_format_t::json, /*strict=*/false);
    if (!parsed) {
      // The collector has a message for syntax faults and for numbers out of range; the general
      // text covers a handler that stopped the parse without leaving one.
      if (!collector.error().empty()) return std::unexpected(collector.error());
      return std::unexpected("invalid JSON" + location(text, collector.read()));
    }
    // Only white space may follow the array.
    for (std::size_t i = collector.read(); i < text.size(); ++i) {
      if (!is_json_space(text[i])) return std::unexpected("trailing characters" + location(text, i + 1));
    }
    // The reader keeps references to the collector's tokens and strings and moves texts out of
    // them, so the collector must outlive it and serves one reading only.
    TypedReader reader(collector.tokens(), collector.strings(), text);
    return reader.entries();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(library_message(e));
  }
}

}  // namespace zelk::snapshot
