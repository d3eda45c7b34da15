/*
 * Turns text or raw numbers into typed vectors and compares them. Text goes through
 * parse_string_values, which yields RawCoordinate entries still tagged as integer or float;
 * ZelkVector::try_new then checks them and stores them as one array of the requested element type.
 * The similarity and norm functions reach that array through over_pair and over_one, which pick
 * the element type at run time, after a check that the stored count matches the declared
 * dimension. Bad input comes back as a VectorBuildError or an empty optional, and nothing is
 * shared between calls.
 */
#include "store/types/vector.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "store/types/float_text.hpp"

// The similarity kernels below add 32-bit products one after the other; the
// build compiles in ISO mode, where GCC does not contract a * b + c into a
// fused multiply-add, so every sum is rounded exactly as written.

namespace zelk::store {
namespace {

// The largest finite float written as a double, so a coordinate can be tested before it is
// narrowed.
constexpr double kMaxFloat32 = 3.4028234663852886e38;
// The int64 maximum, 2^63 - 1, has no exact double, so range tests on doubles use 2^63, which has
// one. Its negative is exactly the int64 minimum.
constexpr double kTwoPow63 = 9223372036854775808.0;

// ---------------------------------------------------------------- white space

// Decodes the code point at `s[i]`, setting `len` to its byte length; an
// invalid sequence reads as one byte that is not white space.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b0 = static_cast<unsigned char>(s[i]);
  // Gives the low six bits of the byte k places on, or -1 when the text ends first or the byte is
  // not of the form 10xxxxxx. The -1 lets the callers below test for a cut-off sequence without a
  // separate bounds check.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= s.size()) return -1;
    auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  // Set before any early return, so a caller that advances by len moves at least one byte even on
  // malformed input and its loop ends.
  len = 1;
  if (b0 < 0x80) return b0;
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 < 0) return 0xFFFD;
    len = 2;
    return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
  }
  if ((b0 & 0xF0) == 0xE0) {
    int c1 = cont(1);
    int c2 = cont(2);
    if (c1 < 0 || c2 < 0) return 0xFFFD;
    len = 3;
    return static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
  }
  if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1);
    int c2 = cont(2);
    int c3 = cont(3);
    if (c1 < 0 || c2 < 0 || c3 < 0) return 0xFFFD;
    len = 4;
    return static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
  }
  // A stray continuation byte lands here. Returning U+FFFD instead of the byte's own value
  // matters: a lone 0x85 or 0xA0 byte would otherwise match the white space code points of the
  // same number.
  return 0xFFFD;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Works on whole code points from both ends and returns a view into the caller's text, so the
// result lives only as long as that text. Text that is all white space gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len;
    if (!is_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last code point. For a trailing
    // U+3000 (E3 80 80) it moves back three bytes in all and decodes them as one space.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    char32_t c = decode_at(s, start, len);
    // The decoded sequence must end exactly at `end`. If it stops short, the bytes after it are
    // stray continuation bytes, which are not white space, so trimming stops.
    if (start + len != end || !is_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// Runs of white space count as one separator, and leading or trailing space yields no empty word.
// The words are views into `s`.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  // npos means the scan is between words; any other value is where the current word began.
  std::size_t word_start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len;
    bool space = is_space(decode_at(s, i, len));
    if (space && word_start != std::string_view::npos) {
      words.push_back(s.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = i;
    }
    i += len;
  }
  // A word that runs to the end of the text has no space after it to close it, so it is added
  // here.
  if (word_start != std::string_view::npos) words.push_back(s.substr(word_start));
  return words;
}

// Folds only a to z, so bytes of non-ASCII characters must match exactly and the result does not
// depend on the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// ---------------------------------------------------------------- numbers

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts only an optional sign and digits. A number too large for int64 gives nullopt just as
// malformed text does, which lets parse_string_values try it as a float next: 9223372036854775808
// becomes the float 2^63.
std::optional<std::int64_t> parse_int(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) body.remove_prefix(1);
  if (!all_digits(body)) return std::nullopt;
  // std::from_chars rejects a leading '+', so it is cut off, while '-' stays so that the int64
  // minimum can be read. `s` cannot be empty here because all_digits has already required a digit.
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  std::int64_t v = 0;
  auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// For a decimal text that does not fit a 64-bit float: whether it is too large
// (rather than too small). The text has already been accepted by from_chars.
bool decimal_overflows(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  long long magnitude = 0;
  bool found = false;
  long long int_digits = 0;
  std::size_t j = i;
  for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
    if (!found && s[j] != '0') {
      found = true;
      int_digits = 0;
    }
    if (found) ++int_digits;
  }
  // `magnitude` is the power of ten of the first nonzero digit: 123.4 gives 2 and 0.005 gives -3.
  // Leading zeros do not count.
  if (found) magnitude = int_digits - 1;
  if (j < s.size() && s[j] == '.') {
    ++j;
    long long pos = 0;
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
      ++pos;
      if (!found && s[j] != '0') {
        found = true;
        magnitude = -pos;
      }
    }
  }
  long long exponent = 0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    ++j;
    bool neg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) neg = s[j++] == '-';
    for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
      // Digits past this bound are dropped so that a very long exponent cannot overflow. What is
      // kept is still large enough to settle the sign of the sum below for text of any realistic
      // length.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[j] - '0');
    }
    if (neg) exponent = -exponent;
  }
  // from_chars has already said the value does not fit, so the sign of the total exponent is
  // enough to tell the two cases apart. 1e400 gives 0 + 400, too large; 0.001e-400 gives -3 - 400,
  // too small.
  return found && magnitude + exponent > 0;
}

// A decimal float as the text of one vector entry: optional sign, digits with
// an optional point, optional exponent, or inf/infinity/nan in any case.
std::optional<double> parse_float(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body.front() == '+') {
    body.remove_prefix(1);
    // Once '+' is removed, from_chars would take the rest of "+-1" as a valid -1, so a second sign
    // is refused here.
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) return std::nullopt;
  }
  // from_chars also reads the form nan(...), which is not a valid entry; looking for the bracket
  // rules it out.
  if (body.empty() || body.find('(') != std::string_view::npos) return std::nullopt;
  double v = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), v,
                             std::chars_format::general);
  // Tested before the range error, since from_chars still reports where the number ended when it
  // does not fit. Trailing characters therefore make the entry malformed whatever its size.
  if (res.ptr != body.data() + body.size()) return std::nullopt;
  // from_chars leaves `v` untouched in this case, so the result is built by hand: a signed
  // infinity when too large, which parse_string_values then reports as not finite, or a signed
  // zero when too small.
  if (res.ec == std::errc::result_out_of_range) {
    bool negative = body.front() == '-';
    if (decimal_overflows(body)) return negative ? -HUGE_VAL : HUGE_VAL;
    return negative ? -0.0 : 0.0;
  }
  if (res.ec != std::errc()) return std::nullopt;
  return v;
}

// Truncates towards zero. Casting a double outside the int64 range, or NaN, is undefined behaviour
// in C++, so those cases are answered before the cast.
std::int64_t saturating_i64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= kTwoPow63) return std::numeric_limits<std::int64_t>::max();
  if (v <= -kTwoPow63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

// An integer beyond 2^53 in magnitude is rounded to a nearby double here.
double raw_as_f64(const RawCoordinate& c) {
  return c.kind == RawCoordinate::Kind::Int ? static_cast<double>(c.int_value) : c.float_value;
}

// Converts to a signed integer type T, dropping the fraction of a float first and checking the
// range afterwards: for int8_t, 127.9 is stored as 127 and 128.0 is refused. `type` is used only
// to name the type in the error. NaN would become 0 here, so the caller must have excluded it, as
// try_new does.
template <class T>
std::expected<std::vector<T>, VectorBuildError> convert_integers(
    std::span<const RawCoordinate> values, VectorCoordinateType type) {
  std::vector<T> out;
  out.reserve(values.size());
  for (const RawCoordinate& c : values) {
    std::int64_t i;
    if (c.kind == RawCoordinate::Kind::Float) {
      // A float too large even for int64 is reported by its own text, because the saturated
      // integer would show a different number.
      if (std::fabs(c.float_value) > kTwoPow63) {
        return std::unexpected(VectorBuildError::out_of_range(float_plain_text(c.float_value), type));
      }
      i = saturating_i64(c.float_value);
    } else {
      i = c.int_value;
    }
    // The comparison is made in 64 bits, before the narrowing cast. A float refused here is shown
    // already truncated, so 300.7 for INTEGER8 is reported as 300.
    if (i < std::numeric_limits<T>::min() || i > std::numeric_limits<T>::max()) {
      return std::unexpected(VectorBuildError::out_of_range(std::to_string(i), type));
    }
    out.push_back(static_cast<T>(i));
  }
  return out;
}

// ---------------------------------------------------------------- similarity

inline float f32(double v) { return static_cast<float>(v); }
// These overloads let one kernel body serve every element type. 8-bit and 16-bit integers convert
// exactly, but wider ones may round: 16777217 becomes 16777216.
inline float f32(float v) { return v; }
inline float f32(std::int64_t v) { return static_cast<float>(v); }
inline float f32(std::int32_t v) { return static_cast<float>(v); }
inline float f32(std::int16_t v) { return static_cast<float>(v); }
inline float f32(std::int8_t v) { return static_cast<float>(v); }

// `dimension` and `values` are separate public members and can drift apart, so each function below
// checks them before reading coordinates. A default vector, with dimension 0 and no coordinates,
// passes.
bool consistent(const ZelkVector& v) { return v.values.len() == v.dimension; }

// Coordinate types may differ; only the lengths must agree. over_pair passes the length of `a` as
// the bound for both arrays, so skipping this check could read past the end of `b`.
bool comparable(const ZelkVector& a, const ZelkVector& b) {
  return a.dimension == b.dimension && consistent(a) && consistent(b);
}

// Runs `kernel(pa, pb, n)` over the raw coordinate arrays of both vectors.
template <class Kernel>
auto over_pair(const ZelkVector& a, const ZelkVector& b, Kernel kernel) {
  // The visit instantiates the kernel for each pairing of element types, so a kernel must compile
  // for, say, double against int8_t and return the same type in all of them.
  return std::visit(
      [&](const auto& va, const auto& vb) { return kernel(va.data(), vb.data(), va.size()); },
      a.values.storage(), b.values.storage());
}

template <class Kernel>
auto over_one(const ZelkVector& a, Kernel kernel) {
  return std::visit([&](const auto& va) { return kernel(va.data(), va.size()); },
                    a.values.storage());
}

// Lets the cosine kernel return its three sums from a single pass over the coordinates.
struct CosineSums {
  float dot = 0;
  float norm_a = 0;
  float norm_b = 0;
};

}  // namespace

// ---------------------------------------------------------------- coordinate type

std::optional<VectorCoordinateType> VectorCoordinateType::parse(std::string_view text) {
  // Splitting into words makes surrounding space harmless and allows any white space between
  // SIGNED and INTEGER. That is the only two-word name: "SIGNED INT" is not recognised.
  std::vector<std::string_view> words = split_words(text);
  if (words.size() == 2) {
    if (iequals(words[0], "SIGNED") && iequals(words[1], "INTEGER")) return Integer64;
    return std::nullopt;
  }
  if (words.size() != 1) return std::nullopt;
  std::string_view w = words[0];
  if (iequals(w, "FLOAT") || iequals(w, "FLOAT64")) return Float64;
  if (iequals(w, "FLOAT32")) return Float32;
  if (iequals(w, "INT") || iequals(w, "INT64") || iequals(w, "INTEGER") || iequals(w, "INTEGER64")) {
    return Integer64;
  }
  if (iequals(w, "INT32") || iequals(w, "INTEGER32")) return Integer32;
  if (iequals(w, "INT16") || iequals(w, "INTEGER16")) return Integer16;
  if (iequals(w, "INT8") || iequals(w, "INTEGER8")) return Integer8;
  return std::nullopt;
}

// Gives one canonical name per type, so a type parsed from INT64 comes back as INTEGER. parse
// accepts each name returned here; keep that true when adding a type. The names also form part of
// to_key_string.
std::string_view VectorCoordinateType::name() const noexcept {
  switch (kind_) {
    case Float64: return "FLOAT64";
    case Float32: return "FLOAT32";
    case Integer64: return "INTEGER";
    case Integer32: return "INTEGER32";
    case Integer16: return "INTEGER16";
    case Integer8: return "INTEGER8";
  }
  return "FLOAT64";
}

// ---------------------------------------------------------------- values

std::size_t VectorValues::len() const noexcept {
  return std::visit([](const auto& v) { return v.size(); }, storage_);
}

// Float coordinates keep their exact value, but 64-bit integers beyond 2^53 may round:
// 9007199254740993 becomes 9007199254740992.
std::vector<double> VectorValues::as_f64_vec() const {
  return std::visit(
      [](const auto& v) {
        std::vector<double> out;
        out.reserve(v.size());
        for (auto x : v) out.push_back(static_cast<double>(x));
        return out;
      },
      storage_);
}

std::vector<std::int64_t> VectorValues::to_i64_vec() const {
  return std::visit(
      [](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        std::vector<std::int64_t> out;
        out.reserve(v.size());
        for (auto x : v) {
          // Integers skip the route through double, which would lose the low digits of large
          // 64-bit values. Floats need it for the saturation: 2.9 gives 2 and 1e30 gives the int64
          // maximum.
          if constexpr (std::is_floating_point_v<T>) {
            out.push_back(saturating_i64(static_cast<double>(x)));
          } else {
            out.push_back(static_cast<std::int64_t>(x));
          }
        }
        return out;
      },
      storage_);
}

std::string VectorValues::debug() const {
  // Indexed by the variant's alternative, so the order must follow VectorValues::Storage.
  // Reordering one without the other would mislabel the output.
  static constexpr const char* kVariantNames[] = {"Float64",   "Float32",   "Integer64",
                                                   "Integer32", "Integer16", "Integer8"};
  std::string out = kVariantNames[storage_.index()];
  out += "([";
  std::visit(
      [&](const auto& v) {
        using T = typename std::decay_t<decltype(v)>::value_type;
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (i > 0) out += ", ";
          if constexpr (std::is_floating_point_v<T>) {
            out += float_debug_text(v[i]);
          } else {
            out += std::to_string(static_cast<std::int64_t>(v[i]));
          }
        }
      },
      storage_);
  out += "])";
  return out;
}

// ---------------------------------------------------------------- errors

VectorBuildError VectorBuildError::dimension_out_of_range(std::size_t dimension) {
  // Each of these factories fills only the fields its kind uses and leaves the rest at their
  // defaults. Equality compares all fields, so two errors built the same way from the same
  // arguments are equal.
  VectorBuildError e;
  e.kind = Kind::DimensionOutOfRange;
  e.dimension = dimension;
  return e;
}

VectorBuildError VectorBuildError::length_mismatch(std::size_t dimension, std::size_t count) {
  VectorBuildError e;
  e.kind = Kind::LengthMismatch;
  e.dimension = dimension;
  e.count = count;
  return e;
}

VectorBuildError VectorBuildError::nested_list() { VectorBuildError e;
  e.kind = Kind::NestedList;
  return e; }

VectorBuildError VectorBuildError::not_numeric(std::string text) {
  VectorBuildError e;
  e.kind = Kind::NotNumeric;
  e.text = std::move(text);
  return e;
}

VectorBuildError VectorBuildError::not_finite() { VectorBuildError e;
  e.kind = Kind::NotFinite;
  return e; }

VectorBuildError VectorBuildError::out_of_range(std::string value, VectorCoordinateType type) {
  VectorBuildError e;
  e.kind = Kind::OutOfRange;
  e.text = std::move(value);
  e.coordinate_type = type;
  return e;
}

VectorBuildError VectorBuildError::unrecognized_coordinate_type(std::string text) {
  VectorBuildError e;
  e.kind = Kind::UnrecognizedCoordinateType;
  e.text = std::move(text);
  return e;
}

// Reads only the fields that belong to `kind`. The text after the switch covers a value outside
// the enumerators.
std::string VectorBuildError::display() const {
  switch (kind) {
    case Kind::DimensionOutOfRange:
      return "vector dimension must be between 1 and " + std::to_string(kMaxVectorDimension) +
             ", got " + std::to_string(dimension);
    case Kind::LengthMismatch:
      return "vector value length " + std::to_string(count) + " does not match declared dimension " +
             std::to_string(dimension);
    case Kind::NestedList: return "vector coordinates cannot contain nested lists";
    case Kind::NotNumeric: return "vector coordinates must be numeric, got `" + text + "`";
    case Kind::NotFinite: return "vector coordinates cannot be NaN or Infinity";
    case Kind::OutOfRange:
      return "value `" + text + "` is out of range for coordinate type `" +
             std::string(coordinate_type.name()) + "`";
    case Kind::UnrecognizedCoordinateType:
      return "unknown vector coordinate type `" + text + "`";
  }
  return "invalid vector";
}

// ---------------------------------------------------------------- building

std::expected<std::vector<RawCoordinate>, VectorBuildError> parse_string_values(
    std::string_view text) {
  std::string_view t = trim(text);
  // The size test comes first because front() and back() on an empty view are undefined, and it
  // keeps the subtraction below from wrapping around.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') {
    return std::unexpected(VectorBuildError::not_numeric("string must start with '[' and end with ']'"));
  }
  std::string_view inner = t.substr(1, t.size() - 2);
  std::vector<RawCoordinate> out;
  // "[]" and "[ ]" succeed with no coordinates. Without this test the loop would see one empty
  // entry and report an error. try_new still refuses the empty result, since it needs a dimension
  // of at least 1.
  if (trim(inner).empty()) return out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = inner.find(',', start);
    std::string_view entry =
        trim(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                 : comma - start));
    // Catches doubled, leading and trailing commas: in "[1,]" the last entry starts at the end of
    // `inner` and is empty.
    if (entry.empty()) return std::unexpected(VectorBuildError::not_numeric("empty list entry"));
    // The integer reading is tried first so that large whole numbers stay exact; as a double,
    // 9007199254740993 would lose its last digit. "1.0" and "1e3" are not plain digits and become
    // floats.
    if (auto i = parse_int(entry)) {
      out.push_back(RawCoordinate::of_int(*i));
    } else if (auto f = parse_float(entry)) {
      if (!std::isfinite(*f)) return std::unexpected(VectorBuildError::not_finite());
      out.push_back(RawCoordinate::of_float(*f));
    } else {
      // A nested list in text also ends here: "[1,[2]]" is split at the comma and the entry "[2]"
      // parses as neither kind of number.
      return std::unexpected(
          VectorBuildError::not_numeric("cannot parse '" + std::string(entry) + "'"));
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// The order of the checks decides which error is reported. Non-finite floats are looked for across
// the whole input before any conversion, so 300 followed by NaN for INTEGER8 is reported as not
// finite rather than out of range.
std::expected<ZelkVector, VectorBuildError> ZelkVector::try_new(
    std::span<const RawCoordinate> values, std::size_t dimension, VectorCoordinateType type) {
  if (dimension < 1 || dimension > kMaxVectorDimension) {
    return std::unexpected(VectorBuildError::dimension_out_of_range(dimension));
  }
  if (values.size() != dimension) {
    return std::unexpected(VectorBuildError::length_mismatch(dimension, values.size()));
  }
  for (const RawCoordinate& c : values) {
    if (c.kind == RawCoordinate::Kind::Float && !std::isfinite(c.float_value)) {
      return std::unexpected(VectorBuildError::not_finite());
    }
  }
  ZelkVector v;
  v.dimension = dimension;
  switch (type) {
    case VectorCoordinateType::Float64: {
      std::vector<double> out;
      out.reserve(values.size());
      // Needs no range check: the floats are known to be finite, and an int64 lies well within the
      // range of a double, though it may round.
      for (const RawCoordinate& c : values) out.push_back(raw_as_f64(c));
      v.values = VectorValues(std::move(out));
      break;
    }
    case VectorCoordinateType::Float32: {
      std::vector<float> out;
      out.reserve(values.size());
      for (const RawCoordinate& c : values) {
        double d = raw_as_f64(c);
        // Tested as a double, because a larger value could turn into infinity when narrowed.
        // Within the range, digits a float cannot hold are rounded away without an error.
        if (std::fabs(d) > kMaxFloat32) {
          return std::unexpected(VectorBuildError::out_of_range(float_plain_text(d), type));
        }
        out.push_back(static_cast<float>(d));
      }
      v.values = VectorValues(std::move(out));
      break;
    }
    case VectorCoordinateType::Integer64: {
      auto out = convert_integers<std::int64_t>(values, type);
      if (!out) return std::unexpected(std::move(out.error()));
      v.values = VectorValues(std::move(*out));
      break;
    }
    case VectorCoordinateType::Integer32: {
      auto out = convert_integers<std::int32_t>(values, type);
      if (!out) return std::unexpected(std::move(out.error()));
      v.values = VectorValues(std::move(*out));
      break;
    }
    case VectorCoordinateType::Integer16: {
      auto out = convert_integers<std::int16_t>(values, type);
      if (!out) return std::unexpected(std::move(out.error()));
      v.values = VectorValues(std::move(*out));
      break;
    }
    case VectorCoordinateType::Integer8: {
      auto out = convert_integers<std::int8_t>(values, type);
      if (!out) return std::unexpected(std::move(out.error()));
      v.values = VectorValues(std::move(*out));
      break;
    }
  }
  return v;
}

// The type name comes first so that vectors with the same numbers but different types get
// different keys: Integer8 and Float64 vectors of 1 and 2 both end in "1.0,2.0".
std::string ZelkVector::to_key_string() const {
  std::string out(values.coordinate_type().name());
  out += '|';
  out += std::to_string(dimension);
  out += '|';
  std::visit(
      [&](const auto& v) {
        for (std::size_t i = 0; i < v.size(); ++i) {
          if (i > 0) out += ',';
          // Widening to double shows a Float32 coordinate at its true stored value, so 0.1 held as
          // a float does not read as plain 0.1.
          out += float_debug_text(static_cast<double>(v[i]));
        }
      },
      values.storage());
  return out;
}

std::string ZelkVector::debug() const {
  return "ZelkVector { dimension: " + std::to_string(dimension) + ", values: " + values.debug() +
         " }";
}

// ---------------------------------------------------------------- similarity

std::optional<double> dot_product(const ZelkVector& a, const ZelkVector& b) noexcept {
  // Two empty vectors pass this test and give 0. For (1, 2) and (3, 4) the sum is 3 + 8 = 11.
  // Large coordinates can push the float sum to infinity, which is returned as it is.
  if (!comparable(a, b)) return std::nullopt;
  float sum = over_pair(a, b, [](const auto* pa, const auto* pb, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += f32(pa[i]) * f32(pb[i]);
    return s;
  });
  return static_cast<double>(sum);
}

// Leaves out the square root: (1, 2) and (4, 6) give 9 + 16 = 25, not 5. A caller that needs the
// distance itself must take the root.
std::optional<double> euclidean_distance_squared(const ZelkVector& a,
                                                 const ZelkVector& b) noexcept {
  if (!comparable(a, b)) return std::nullopt;
  float sum = over_pair(a, b, [](const auto* pa, const auto* pb, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) {
      float d = f32(pa[i]) - f32(pb[i]);
      s += d * d;
    }
    return s;
  });
  return static_cast<double>(sum);
}

// Adds the absolute differences, so (1, 2) and (4, 6) give 3 + 4 = 7.
std::optional<double> manhattan_distance(const ZelkVector& a, const ZelkVector& b) noexcept {
  if (!comparable(a, b)) return std::nullopt;
  float sum = over_pair(a, b, [](const auto* pa, const auto* pb, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += std::fabs(f32(pa[i]) - f32(pb[i]));
    return s;
  });
  return static_cast<double>(sum);
}

std::optional<double> hamming_distance(const ZelkVector& a, const ZelkVector& b) noexcept {
  if (!comparable(a, b)) return std::nullopt;
  std::size_t count = over_pair(a, b, [](const auto* pa, const auto* pb, std::size_t n) {
    std::size_t c = 0;
    // Coordinates are compared after conversion to float, so the integers 16777217 and 16777216
    // count as equal, as do 0.0 and -0.0, while NaN differs even from itself.
    for (std::size_t i = 0; i < n; ++i) c += f32(pa[i]) != f32(pb[i]) ? 1 : 0;
    return c;
  });
  return static_cast<double>(count);
}

// The result can stray slightly outside -1 to 1 through rounding; cosine_similarity_bounded is the
// one that clamps.
std::optional<double> cosine_similarity_raw(const ZelkVector& a, const ZelkVector& b) noexcept {
  if (!comparable(a, b) || a.dimension == 0) return std::nullopt;
  CosineSums s = over_pair(a, b, [](const auto* pa, const auto* pb, std::size_t n) {
    CosineSums r;
    for (std::size_t i = 0; i < n; ++i) {
      float x = f32(pa[i]);
      float y = f32(pb[i]);
      r.dot += x * y;
      r.norm_a += x * x;
      r.norm_b += y * y;
    }
    return r;
  });
  // A zero vector has no direction, so there is no cosine to return. Very small coordinates end
  // here too: 1e-30 squared is below the smallest float and adds 0.
  if (s.norm_a == 0 || s.norm_b == 0) return std::nullopt;
  // Taking each root before multiplying keeps the product in range. Two squared norms of 1e20
  // would multiply to 1e40, beyond a float, while their roots give 1e10 * 1e10 = 1e20.
  float denominator = std::sqrt(s.norm_a) * std::sqrt(s.norm_b);
  if (denominator == 0) return std::nullopt;
  return static_cast<double>(s.dot / denominator);
}

std::optional<double> cosine_similarity_bounded(const ZelkVector& a, const ZelkVector& b) noexcept {
  auto raw = cosine_similarity_raw(a, b);
  if (!raw) return std::nullopt;
  // Maps -1 to 0, 0 to 0.5 and 1 to 1. The clamps below absorb rounding in the raw value; NaN
  // fails both comparisons and is returned unchanged.
  double bounded = (*raw + 1.0) * 0.5;
  if (bounded < 0.0) return 0.0;
  if (bounded > 1.0) return 1.0;
  return bounded;
}

// The root is taken in 32 bits before widening: (3, 4) sums to 25 and gives 5. An empty vector
// gives 0 here, whereas the cosine functions return nothing for it.
std::optional<double> euclidean_norm(const ZelkVector& a) noexcept {
  if (!consistent(a)) return std::nullopt;
  float sum = over_one(a, [](const auto* pa, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) {
      float x = f32(pa[i]);
      s += x * x;
    }
    return s;
  });
  return static_cast<double>(std::sqrt(sum));
}

// Adds the absolute values, so (3, -4) gives 7.
std::optional<double> manhattan_norm(const ZelkVector& a) noexcept {
  if (!consistent(a)) return std::nullopt;
  float sum = over_one(a, [](const auto* pa, std::size_t n) {
    float s = 0;
    for (std::size_t i = 0; i < n; ++i) s += std::fabs(f32(pa[i]));
    return s;
  });
  return static_cast<double>(sum);
}

}  // namespace zelk::store
