#include "executor/eval/builtins/types/runtime_type.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "executor/eval/builtins/unicode/char_props.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"
#include "executor/value/shared_parts.hpp"
#include "executor/value/walk_stack.hpp"

namespace zelk::executor::builtins::type_ns {
namespace {

using Kind = RuntimeType::Kind;

// The type names, sorted by bytes for a binary search.
constexpr std::array<std::pair<std::string_view, Kind>, 32> kNames{{
    {"ANY", Kind::Any},
    {"BINARY", Kind::Binary},
    {"BOOL", Kind::Boolean},
    {"BOOLEAN", Kind::Boolean},
    {"BYTES", Kind::Binary},
    {"DATE", Kind::Date},
    {"DATETIME", Kind::DateTime},
    {"DATE_TIME", Kind::DateTime},
    {"DOUBLE", Kind::Float},
    {"DURATION", Kind::Duration},
    {"EDGE", Kind::Relationship},
    {"FLOAT", Kind::Float},
    {"INT", Kind::Integer},
    {"INTEGER", Kind::Integer},
    {"LIST", Kind::List},
    {"LOCAL_DATETIME", Kind::LocalDateTime},
    {"LOCAL_DATE_TIME", Kind::LocalDateTime},
    {"LOCAL_TIME", Kind::LocalTime},
    {"MAP", Kind::Map},
    {"NODE", Kind::Node},
    {"NULL", Kind::Null},
    {"PATH", Kind::Path},
    {"POINT", Kind::Point},
    {"REAL", Kind::Float},
    {"RELATIONSHIP", Kind::Relationship},
    {"STRING", Kind::String},
    {"TEXT", Kind::String},
    {"TIME", Kind::Time},
    {"VECTOR", Kind::Vector},
    {"ZONED_DATETIME", Kind::DateTime},
    {"ZONED_DATE_TIME", Kind::DateTime},
    {"ZONED_TIME", Kind::Time},
}};

constexpr bool names_sorted() {
  for (std::size_t i = 1; i < kNames.size(); ++i) {
    if (!(kNames[i - 1].first < kNames[i].first)) return false;
  }
  return true;
}
static_assert(names_sorted());
// RuntimeType::of maps a value kind to the variant of the same position.
static_assert(static_cast<int>(Kind::Vector) == static_cast<int>(ZelkValue::Kind::Vector));
static_assert(static_cast<int>(Kind::Path) == static_cast<int>(ZelkValue::Kind::Path));

constexpr std::array<std::string_view, 20> kDisplay{
    "NULL", "BOOLEAN",  "INTEGER",       "FLOAT",     "STRING",   "BINARY",   "LIST",
    "MAP",  "NODE",     "EDGE",          "PATH",      "DATE",     "TIME",     "LOCAL_TIME",
    "DATETIME", "LOCAL_DATETIME", "DURATION", "POINT", "VECTOR", "ANY"};

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Trims Unicode white space; then upper-cases ASCII letters and turns white
// space and '-' into '_'. ASCII bytes are handled without decoding.
std::string normalize(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto b = static_cast<unsigned char>(text[begin]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++begin;
      continue;
    }
    std::size_t next = begin;
    if (!unicode::is_white_space(utf8::decode(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const auto b = static_cast<unsigned char>(text[end - 1]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      --end;
      continue;
    }
    std::size_t prev = end;
    if (!unicode::is_white_space(utf8::decode_before(text, prev))) break;
    end = prev;
  }
  std::string out;
  out.reserve(end - begin);
  std::size_t i = begin;
  while (i < end) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      if (b >= 'a' && b <= 'z') {
        out += static_cast<char>(b - 'a' + 'A');
      } else if (b == '-' || is_ascii_white_space(b)) {
        out += '_';
      } else {
        out += static_cast<char>(b);
      }
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = utf8::decode(text, i);
    if (unicode::is_white_space(c)) {
      out += '_';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  return out;
}

// Byte order of two short names, compared inline (no library call).
bool name_less(std::string_view a, std::string_view b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

std::optional<Kind> find_name(std::string_view name) {
  const auto it = std::lower_bound(kNames.begin(), kNames.end(), name,
                                   [](const auto& entry, std::string_view n) { return name_less(entry.first, n); });
  if (it != kNames.end() && !name_less(name, it->first)) return it->second;
  return std::nullopt;
}

// The normal form of a short ASCII text written into `buffer`, or nothing
// when the text is long or not ASCII (normalize handles those). The type
// names the analyzer passes ("DATE", "LIST<INTEGER>") all take this road.
std::optional<std::string_view> normalize_short_ascii(std::string_view text, std::array<char, 48>& buffer) {
  if (text.size() > buffer.size()) return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && is_ascii_white_space(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && is_ascii_white_space(static_cast<unsigned char>(text[end - 1]))) --end;
  std::size_t n = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) return std::nullopt;
    char c = static_cast<char>(b);
    if (b >= 'a' && b <= 'z') {
      c = static_cast<char>(b - 'a' + 'A');
    } else if (b == '-' || is_ascii_white_space(b)) {
      c = '_';
    }
    buffer[n++] = c;
  }
  // Non-ASCII white space at either end would have been trimmed too; with
  // none present (all bytes are ASCII) the result is the same.
  return std::string_view(buffer.data(), n);
}

std::optional<std::uint64_t> parse_dimension(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// VECTOR<coordinates>[(dimension)] over normalized text.
std::optional<RuntimeType> parse_vector(std::string_view text) {
  constexpr std::string_view kPrefix = "VECTOR<";
  const std::size_t close = text.find('>', kPrefix.size());
  if (close == std::string_view::npos) return std::nullopt;
  std::string coordinate(text.substr(kPrefix.size(), close - kPrefix.size()));
  for (char& c : coordinate) {
    if (c == '_') c = ' ';
  }
  // The underscores were white space before normalizing; ASCII blanks are
  // the only white space left to trim.
  const std::size_t first = coordinate.find_first_not_of(' ');
  const std::string_view trimmed =
      first == std::string::npos
          ? std::string_view()
          : std::string_view(coordinate).substr(first, coordinate.find_last_not_of(' ') - first + 1);
  const std::optional<store::VectorCoordinateType> type = store::VectorCoordinateType::parse(trimmed);
  if (!type) return std::nullopt;
  const std::string_view rest = text.substr(close + 1);
  if (rest.empty()) return RuntimeType::vector(type, std::nullopt);
  if (rest.size() < 3 || rest.front() != '(' || rest.back() != ')') return std::nullopt;
  const std::optional<std::uint64_t> dimension = parse_dimension(rest.substr(1, rest.size() - 2));
  if (!dimension) return std::nullopt;
  return RuntimeType::vector(type, dimension);
}

// A list RuntimeType::of is inside: the elements not yet typed, and the
// type of its first element once known.
struct TypingLevel {
  explicit TypingLevel(const ZelkValue& l) noexcept
      : list(&l), next(l.as_list().data()), end(l.as_list().data() + l.as_list().size()) {}
  // Takes the type of the next element: false when it differs from the
  // first's, which makes the list's element type Any whatever follows.
  bool take(const RuntimeType& type) noexcept {
    if (!first) {
      first = type;
      return true;
    }
    return type == *first;
  }

  const ZelkValue* list;
  const ZelkValue* next;
  const ZelkValue* end;
  std::optional<RuntimeType> first;
};

// Elements RuntimeType::of types before it keeps the types of shared lists:
// the values it is mostly given end well within them, and keep nothing.
constexpr std::size_t kTypedAlone = 256;

}  // namespace

RuntimeType RuntimeType::of_leaf(const ZelkValue& value) noexcept {
  switch (value.kind()) {
    case ZelkValue::Kind::Vector: {
      const ZelkVector& v = value.as_vector();
      return vector(v.values.coordinate_type(), static_cast<std::uint64_t>(v.dimension));
    }
    case ZelkValue::Kind::List:
      return list_of(RuntimeType(Kind::Any));
    default:
      // Every other value kind has the variant of the same position.
      return RuntimeType(static_cast<Kind>(value.kind()));
  }
}

RuntimeType RuntimeType::list_of(const RuntimeType& element) noexcept {
  RuntimeType out = element;
  ++out.depth_;
  return out;
}

RuntimeType RuntimeType::vector(std::optional<store::VectorCoordinateType> coordinates,
                                std::optional<std::uint64_t> dimension) noexcept {
  RuntimeType out(Kind::Vector);
  out.coordinates_ = coordinates;
  out.dimension_ = dimension;
  return out;
}

std::optional<RuntimeType> RuntimeType::element() const noexcept {
  if (depth_ == 0) return std::nullopt;
  RuntimeType out = *this;
  --out.depth_;
  return out;
}

std::optional<RuntimeType> RuntimeType::parse(std::string_view text) {
  std::array<char, 48> buffer;
  std::string normalized;
  std::string_view core;
  if (const std::optional<std::string_view> quick = normalize_short_ascii(text, buffer)) {
    core = *quick;
  } else {
    normalized = normalize(text);
    core = normalized;
  }
  // LIST<...> layers, peeled from the outside in. The inner text is already
  // normalized, so parsing it again would change nothing but the trim, and
  // no white space is left to trim.
  std::uint64_t depth = 0;
  while (core.size() >= 6 && core.starts_with("LIST<") && core.back() == '>') {
    core = core.substr(5, core.size() - 6);
    ++depth;
  }
  if (core.empty()) return std::nullopt;
  std::optional<RuntimeType> type;
  if (const std::optional<Kind> kind = find_name(core)) type.emplace(*kind);
  if (!type && core.size() >= 7 && core.starts_with("VECTOR<")) type = parse_vector(core);
  if (!type) return std::nullopt;
  type->depth_ += depth;
  return type;
}

RuntimeType RuntimeType::of(const ZelkValue* value) {
  if (value == nullptr) return RuntimeType(Kind::Null);
  if (!value->is_list() || value->as_list().empty()) return of_leaf(*value);
  // A list's type is found from its elements' types, so the walk keeps the
  // lists it is inside on a heap stack, each with the type its elements
  // share so far: any depth is typed on any thread.
  WalkStack<TypingLevel> levels;
  // Past the first elements, lists the value holds in several places are
  // typed once (a value built by doubling costs its distinct lists).
  SharedParts<RuntimeType> typed;
  std::size_t elements = 0;
  levels.push(TypingLevel(*value));
  RuntimeType found(Kind::Null);
  for (;;) {
    TypingLevel& level = levels.back();
    if (level.next != level.end) {
      const ZelkValue& item = *level.next++;
      ++elements;
      const RuntimeType* known = nullptr;
      if (!item.is_list() || item.as_list().empty()) {
        found = of_leaf(item);
      } else if (elements > kTypedAlone && !item.is_unshared() &&
                 (known = typed.find(&item.as_list())) != nullptr) {
        found = *known;
      } else {
        levels.push(TypingLevel(item));
        continue;
      }
      if (level.take(found)) continue;
      found = list_of(RuntimeType(Kind::Any));
    } else {
      found = list_of(*level.first);
    }
    // The list on top is typed: `found`. Its parent takes it, which may
    // type the parent too (its elements' types differ).
    for (;;) {
      const ZelkValue& done = *levels.back().list;
      levels.pop();
      if (levels.empty()) return found;
      if (elements > kTypedAlone && !done.is_unshared()) typed.add(&done.as_list(), found);
      if (levels.back().take(found)) break;
      found = list_of(RuntimeType(Kind::Any));
    }
  }
}

bool RuntimeType::matches(const RuntimeType& expected, const RuntimeType& actual) noexcept {
  // Walk down the list layers of both types together.
  std::uint64_t e = expected.depth_;
  std::uint64_t a = actual.depth_;
  while (true) {
    const Kind want = e > 0 ? Kind::List : expected.core_;
    const Kind have = a > 0 ? Kind::List : actual.core_;
    if (want == Kind::Any) return true;
    if (want == Kind::List) {
      if (have != Kind::List) return false;
      if (e == 0) return true;  // a list of anything is expected
      if (a == 0) return e == 1 && expected.core_ == Kind::Any;
      --e;
      --a;
      continue;
    }
    if (want == Kind::Vector) {
      if (have != Kind::Vector) return false;
      if (expected.coordinates_ && actual.coordinates_ &&
          !(*expected.coordinates_ == *actual.coordinates_)) {
        return false;
      }
      return !(expected.dimension_ && actual.dimension_ && *expected.dimension_ != *actual.dimension_);
    }
    return want == have;
  }
}

std::string RuntimeType::display() const {
  std::string out;
  out.reserve(depth_ * 6 + 24);
  for (std::uint64_t i = 0; i < depth_; ++i) out += "LIST<";
  out += kDisplay[static_cast<std::size_t>(core_)];
  if (core_ == Kind::Vector && coordinates_) {
    out += '<';
    out += coordinates_->name();
    out += '>';
    if (dimension_) {
      out += '(';
      out += std::to_string(*dimension_);
      out += ')';
    }
  }
  out.append(depth_, '>');
  return out;
}

}  // namespace zelk::executor::builtins::type_ns
