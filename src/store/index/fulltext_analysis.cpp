// Text analysis of the full-text indexes and the term counts built from it.
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/index/fulltext_index.hpp"
#include "util/internal_error.hpp"
#include "util/utf8.hpp"

namespace zelk::store {
namespace {

using util::append_utf8;

constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at text[i], advancing i. A malformed sequence
// (truncated, overlong, a surrogate, above U+10FFFF, a stray continuation
// byte) yields U+FFFD and consumes one byte.
char32_t next_code_point(std::string_view text, std::size_t& i) noexcept {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (text.size() - i < len) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

bool is_ascii_alnum(char32_t c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Letters and digits: ASCII ones, from U+00AA on the Alphabetic property, from
// U+00B2 on the Numeric general categories (Nd, Nl, No).
bool is_term_char_slow(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_alnum(c);
  if (c < 0xAA) return false;
  UChar32 u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  if (c < 0xB2) return false;
  std::int8_t type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// The lower-case form: ASCII rules below U+00C0, the full Unicode mapping
// (context-free, no locale) from there on. U+0130 is the one character whose
// full lower-case mapping differs from its simple one; the tests compare this
// against ICU's full string mapping for every code point.
std::size_t lower_case(char32_t c, std::array<char32_t, 3>& out) noexcept {
  if (c < 0xC0) {
    out[0] = (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
    return 1;
  }
  if (c == 0x130) {
    out[0] = 'i';
    out[1] = 0x307;
    return 2;
  }
  out[0] = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  return 1;
}

bool is_combining_diacritic(char32_t c) noexcept { return c >= 0x300 && c <= 0x36F; }

const UNormalizer2* nfd() {
  static const UNormalizer2* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFDInstance(&status);
    check_invariant(U_SUCCESS(status) && n != nullptr, "the Unicode canonical decomposition data loads");
    return n;
  }();
  return instance;
}

// Appends the folded form of one lower-cased character.
void fold_into(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
    return;
  }
  switch (c) {
    case 0xDF:
      out += "ss";
      return;
    case 0xE6:
      out += "ae";
      return;
    case 0xF0:
    case 0x111:
      out += 'd';
      return;
    case 0xF8:
      out += 'o';
      return;
    case 0xFE:
      out += "th";
      return;
    case 0x127:
      out += 'h';
      return;
    case 0x131:
      out += 'i';
      return;
    case 0x142:
      out += 'l';
      return;
    case 0x153:
      out += "oe";
      return;
    default:
      break;
  }
  if (c >= 0xAC00 && c <= 0xD7A3) {  // Hangul syllable: leading consonant, vowel, optional trailing consonant
    constexpr char32_t kSBase = 0xAC00, kLBase = 0x1100, kVBase = 0x1161, kTBase = 0x11A7;
    constexpr char32_t kTCount = 28, kNCount = 21 * 28;
    char32_t s = c - kSBase;
    append_utf8(out, kLBase + s / kNCount);
    append_utf8(out, kVBase + (s % kNCount) / kTCount);
    if (s % kTCount != 0) append_utf8(out, kTBase + s % kTCount);
    return;
  }
  std::array<UChar, 32> buf;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len =
      unorm2_getDecomposition(nfd(), static_cast<UChar32>(c), buf.data(), static_cast<std::int32_t>(buf.size()), &status);
  if (U_SUCCESS(status) && len >= 0) {
    for (std::int32_t k = 0; k < len;) {
      UChar32 d;
      U16_NEXT(buf.data(), k, len, d);
      if (!is_combining_diacritic(static_cast<char32_t>(d))) append_utf8(out, static_cast<char32_t>(d));
    }
    return;
  }
  if (!is_combining_diacritic(c)) append_utf8(out, c);
}

// Per code point below U+0800 (the one- and two-byte UTF-8 range, where most
// European text lives): whether it is a term character and its lower-cased,
// folded form. Built once per process from the same functions as the slow
// path.
struct SmallTable {
  static constexpr char32_t kLimit = 0x800;
  std::array<bool, kLimit> term{};
  std::array<std::string, kLimit> folded;

  SmallTable() {
    for (char32_t c = 0; c < kLimit; ++c) {
      term[c] = is_term_char_slow(c);
      if (!term[c]) continue;
      std::array<char32_t, 3> lower{};
      std::size_t n = lower_case(c, lower);
      for (std::size_t k = 0; k < n; ++k) fold_into(folded[c], lower[k]);
    }
  }
};

const SmallTable& small_table() {
  static const SmallTable table;
  return table;
}

// Runs the analysis, calling emit(std::string_view term, bool prefix) for each
// term in text order.
template <class Emit>
void run_analysis(std::string_view text, bool prefix_marking, Emit&& emit) {
  const SmallTable& table = small_table();
  std::string buffer;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = next_code_point(text, i);
    if (c < 0x80) {
      if (is_ascii_alnum(c)) {
        buffer.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c));
        continue;
      }
    } else if (c < SmallTable::kLimit) {
      if (table.term[c]) {
        buffer += table.folded[c];
        continue;
      }
    } else if (is_term_char_slow(c)) {
      std::array<char32_t, 3> lower{};
      std::size_t n = lower_case(c, lower);
      for (std::size_t k = 0; k < n; ++k) fold_into(buffer, lower[k]);
      continue;
    }
    // A separator ends the current term; a separator after no term does
    // nothing, so "*" marks only a term it directly follows.
    if (!buffer.empty()) {
      emit(std::string_view(buffer), prefix_marking && c == '*');
      buffer.clear();
    }
  }
  if (!buffer.empty()) emit(std::string_view(buffer), false);
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) noexcept {
  std::uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint32_t>::max() : sum;
}

}  // namespace

char32_t next_text_code_point(std::string_view text, std::size_t& i) noexcept { return next_code_point(text, i); }

bool is_term_character(char32_t c) noexcept {
  if (c < SmallTable::kLimit) return small_table().term[c];
  return is_term_char_slow(c);
}

std::vector<AnalyzedTerm> analyze(std::string_view text, bool prefix_marking) {
  std::vector<AnalyzedTerm> out;
  run_analysis(text, prefix_marking,
               [&](std::string_view term, bool prefix) { out.push_back(AnalyzedTerm{std::string(term), prefix}); });
  return out;
}

// ---- TermCounts ---------------------------------------------------------------

TermCounts::TermCounts(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) add(e.term, e.count);
}

TermCounts TermCounts::from_terms(std::vector<std::string> terms) {
  std::sort(terms.begin(), terms.end());
  TermCounts out;
  for (std::size_t i = 0; i < terms.size();) {
    std::size_t j = i + 1;
    while (j < terms.size() && terms[j] == terms[i]) ++j;
    std::size_t n = j - i;
    out.entries_.push_back(Entry{std::move(terms[i]), n > std::numeric_limits<std::uint32_t>::max()
                                                          ? std::numeric_limits<std::uint32_t>::max()
                                                          : static_cast<std::uint32_t>(n)});
    i = j;
  }
  return out;
}

std::uint32_t TermCounts::count(std::string_view term) const noexcept {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), term,
                             [](const Entry& e, std::string_view t) { return std::string_view(e.term) < t; });
  return it != entries_.end() && it->term == term ? it->count : 0;
}

void TermCounts::add(std::string_view term, std::uint32_t n) {
  if (n == 0) return;
  auto it = std::lower_bound(entries_.begin(), entries_.end(), term,
                             [](const Entry& e, std::string_view t) { return std::string_view(e.term) < t; });
  if (it != entries_.end() && it->term == term) {
    it->count = saturating_add(it->count, n);
  } else {
    entries_.insert(it, Entry{std::string(term), n});
  }
}

void TermCounts::merge(const TermCounts& source) {
  if (source.entries_.empty()) return;
  if (entries_.empty()) {
    for (const Entry& e : source.entries_) {
      if (e.count != 0) entries_.push_back(e);
    }
    return;
  }
  std::vector<Entry> out;
  out.reserve(entries_.size() + source.entries_.size());
  auto a = entries_.begin();
  auto b = source.entries_.begin();
  while (a != entries_.end() || b != source.entries_.end()) {
    if (b == source.entries_.end() || (a != entries_.end() && a->term < b->term)) {
      out.push_back(std::move(*a++));
    } else if (a == entries_.end() || b->term < a->term) {
      if (b->count != 0) out.push_back(*b);
      ++b;
    } else {
      a->count = saturating_add(a->count, b->count);
      out.push_back(std::move(*a++));
      ++b;
    }
  }
  entries_ = std::move(out);
}

TermCounts tokenize_to_term_counts(std::string_view text) {
  std::vector<std::string> terms;
  run_analysis(text, false, [&](std::string_view term, bool) { terms.emplace_back(term); });
  return TermCounts::from_terms(std::move(terms));
}

void merge_term_counts(TermCounts& target, const TermCounts& source) { target.merge(source); }

namespace {

// The counts of one property value, or false when it gets no entry.
bool value_term_counts(const TextValue& value, TermCounts& out) {
  switch (value.kind) {
    case TextValue::Kind::String:
      out = tokenize_to_term_counts(value.text);
      return true;
    case TextValue::Kind::List: {
      std::vector<std::string> terms;
      for (std::string_view s : value.list_texts) {
        run_analysis(s, false, [&](std::string_view term, bool) { terms.emplace_back(term); });
      }
      out = TermCounts::from_terms(std::move(terms));
      return !out.empty();
    }
    case TextValue::Kind::Other:
      return false;
  }
  return false;
}

}  // namespace

PropertyTermCounts string_property_term_counts(std::span<const TextProperty> properties) {
  PropertyTermCounts out;
  for (const TextProperty& p : properties) {
    TermCounts counts;
    if (value_term_counts(p.value, counts)) out.insert_or_assign(p.key, std::move(counts));
  }
  return out;
}

TermCounts term_counts_for_selected_properties(const PropertyTermCounts& counts, std::span<const Name> keys) {
  TermCounts out;
  for (Name key : keys) {
    auto it = counts.find(key);
    if (it != counts.end()) out.merge(it->second);
  }
  return out;
}

TermCounts term_counts_for_properties(std::span<const TextProperty> properties, std::span<const Name> keys) {
  TermCounts out;
  for (Name key : keys) {
    // A key given twice counts by its last value, as a property map would.
    const TextProperty* found = nullptr;
    for (const TextProperty& p : properties) {
      if (p.key == key) found = &p;
    }
    TermCounts counts;
    if (found && value_term_counts(found->value, counts)) out.merge(counts);
  }
  return out;
}

}  // namespace zelk::store
