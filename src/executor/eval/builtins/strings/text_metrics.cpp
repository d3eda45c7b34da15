/*
 * Scores how alike two texts are and derives Soundex codes. The edit distances fill a table row by
 * row and keep just the rows still needed, jaro() pairs equal characters within a window, and
 * sorensen_dice() merges sorted bigram lists. levenshtein_similarity() and jaro_winkler() rescale
 * the result of levenshtein() and jaro(). The two edit distances and jaro() each run their own
 * WorkMeter, whose false return ends the outer loop, so the number returned then covers part of
 * the input.
 */
#include "executor/eval/builtins/strings/text_metrics.hpp"

#include <algorithm>

#include "executor/eval/builtins/unicode/char_props.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"
#include "executor/eval/deadline.hpp"

namespace zelk::executor::builtins::text {
namespace {

// The quadratic comparisons poll the statement's deadline: one evaluation
// tick per 1024 cells of work, so comparing two long texts stops soon after
// the deadline passes (the evaluator then reports the timeout and the
// partial result is never used).
class WorkMeter {
 public:
  // Counts `cells` more; false once the statement must stop.
  bool add(std::size_t cells) noexcept {
    cells_ += cells;
    // The remainder carries over to the next call: 2500 cells give two ticks and leave 452, so
    // short rows still add up to a tick.
    for (; cells_ >= kCellsPerTick; cells_ -= kCellsPerTick) {
      if (!eval_tick()) return false;
    }
    return true;
  }

 private:
  static constexpr std::size_t kCellsPerTick = 1024;
  std::size_t cells_ = 0;
};

}  // namespace

std::int64_t levenshtein(std::u32string_view a, std::u32string_view b) {
  if (a.empty()) return static_cast<std::int64_t>(b.size());
  if (b.empty()) return static_cast<std::int64_t>(a.size());
  // prev[j] is the distance from the first i - 1 characters of a to the first j of b. Row 0 is 0,
  // 1, 2, ..., since an empty prefix needs j insertions.
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  WorkMeter meter;
  for (std::size_t i = 1; i <= a.size() && meter.add(b.size()); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  // The swap after each row leaves the finished row in prev; cur holds the older one.
  return static_cast<std::int64_t>(prev[b.size()]);
}

std::int64_t damerau_levenshtein(std::u32string_view a, std::u32string_view b) {
  if (a.empty()) return static_cast<std::int64_t>(b.size());
  if (b.empty()) return static_cast<std::int64_t>(a.size());
  // The transposition rule reads two rows up, so three rows of the table
  // give the same result as the whole table.
  std::vector<std::size_t> two_up(b.size() + 1);
  std::vector<std::size_t> prev(b.size() + 1);
  std::vector<std::size_t> cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  WorkMeter meter;
  for (std::size_t i = 1; i <= a.size() && meter.add(b.size()); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      std::size_t best = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
      // For "ab" and "ba", the last cell is 2 by single edits, but two_up[0] + 1 gives 1. The i >=
      // 2 guard also keeps two_up from being read before it holds a real row.
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        best = std::min(best, two_up[j - 2] + 1);
      }
      cur[j] = best;
    }
    // The order of the swaps matters: two_up takes row i - 1, prev takes row i, and cur gets the
    // oldest buffer to overwrite.
    std::swap(two_up, prev);
    std::swap(prev, cur);
  }
  return static_cast<std::int64_t>(prev[b.size()]);
}

std::optional<std::int64_t> hamming(std::u32string_view a, std::u32string_view b) noexcept {
  if (a.size() != b.size()) return std::nullopt;
  std::int64_t n = 0;
  for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

double levenshtein_similarity(std::u32string_view a, std::u32string_view b) {
  // The distance is at most the longer length, so the score stays within 0 and 1.
  const std::size_t m = std::max(a.size(), b.size());
  if (m == 0) return 1.0;
  return 1.0 - static_cast<double>(levenshtein(a, b)) / static_cast<double>(m);
}

double jaro(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  const std::size_t half = std::max(a.size(), b.size()) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;
  std::vector<char> a_matched(a.size(), 0);
  std::vector<char> b_matched(b.size(), 0);
  std::size_t m = 0;
  WorkMeter meter;
  for (std::size_t i = 0; i < a.size() && meter.add(2 * window + 1); ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    // b is not empty here, so the subtraction cannot wrap. When a is much longer, lo can pass hi
    // and the character stays unmatched.
    const std::size_t hi = std::min(b.size() - 1, i + window);
    for (std::size_t j = lo; j <= hi && j < b.size(); ++j) {
      // Each character of b is taken at most once, so both flag lists end with exactly m marks.
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = 1;
        b_matched[j] = 1;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;
  std::size_t h = 0;
  // Walks the matched characters of both texts in order. Equal mark counts keep the inner scan of
  // b_matched in bounds. "martha" and "marhta" have m = 6 and h = 2, giving (1 + 1 + 5/6) / 3,
  // about 0.944.
  std::size_t j = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++h;
    ++j;
  }
  const double md = static_cast<double>(m);
  return (md / static_cast<double>(a.size()) + md / static_cast<double>(b.size()) +
          (md - static_cast<double>(h) / 2.0) / md) /
         3.0;
}

double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  const double j = jaro(a, b);
  if (j < 0.7) return j;
  std::size_t l = 0;
  while (l < 4 && l < a.size() && l < b.size() && a[l] == b[l]) ++l;
  // With p at most 0.4, the bonus closes part of the gap to 1 and never passes it: 0.944 with a
  // prefix of 3 becomes about 0.961.
  const double p = static_cast<double>(l) * 0.1;
  return j + (1.0 - j) * p;
}

std::vector<std::pair<char32_t, char32_t>> bigrams(std::u32string_view s) {
  std::vector<std::pair<char32_t, char32_t>> out;
  if (s.size() < 2) return out;
  out.reserve(s.size() - 1);
  for (std::size_t i = 0; i + 1 < s.size(); ++i) out.emplace_back(s[i], s[i + 1]);
  return out;
}

double sorensen_dice(std::u32string_view a, std::u32string_view b) {
  auto ba = bigrams(a);
  auto bb = bigrams(b);
  if (ba.empty()) return bb.empty() ? 1.0 : 0.0;
  if (bb.empty()) return 0.0;
  const double total = static_cast<double>(ba.size() + bb.size());
  // Taking, for each bigram of a, the first untaken equal bigram of b counts
  // the multiset intersection, which a merge of the sorted lists counts too.
  std::sort(ba.begin(), ba.end());
  std::sort(bb.begin(), bb.end());
  std::size_t c = 0;
  // Equal heads are consumed from both lists, so duplicates pair off one to one: "aaa" and "aa"
  // share one bigram, giving 2 * 1 / 3.
  for (std::size_t i = 0, j = 0; i < ba.size() && j < bb.size();) {
    if (ba[i] < bb[j]) {
      ++i;
    } else if (bb[j] < ba[i]) {
      ++j;
    } else {
      ++c;
      ++i;
      ++j;
    }
  }
  return 2.0 * static_cast<double>(c) / total;
}

namespace {

// The Soundex digit of an ASCII letter, or '\0' for a letter without one
// (vowels, Y, H, W, and every non-ASCII letter).
char soundex_digit(char32_t c) noexcept {
  if (c >= 'a' && c <= 'z') c -= 32;
  switch (c) {
    case 'B':
    case 'F':
    case 'P':
    case 'V':
      return '1';
    case 'C':
    case 'G':
    case 'J':
    case 'K':
    case 'Q':
    case 'S':
    case 'X':
    case 'Z':
      return '2';
    case 'D':
    case 'T':
      return '3';
    case 'L':
      return '4';
    case 'M':
    case 'N':
      return '5';
    case 'R':
      return '6';
    default:
      return '\0';
  }
}

}  // namespace

std::string soundex(std::string_view s) {
  std::size_t i = 0;
  char32_t first = 0;
  bool found = false;
  while (i < s.size()) {
    first = utf8::decode(s, i);
    if (unicode::is_alphabetic(first)) {
      found = true;
      break;
    }
  }
  if (!found) return {};
  std::string code;
  utf8::append(code, first >= 'a' && first <= 'z' ? first - 32 : first);
  char prev = soundex_digit(first);
  // '0' equals no digit, so the next coded letter is kept. Otherwise the first letter's own digit
  // suppresses a repeat: "Pfister" gives P236, its f sharing the 1 of P.
  if (prev == '\0') prev = '0';
  int digits = 0;
  while (i < s.size() && digits < 3) {
    const char32_t c = utf8::decode(s, i);
    // Skipped without touching prev, so equal digits on both sides of a hyphen or space still
    // collapse into one.
    if (!unicode::is_alphabetic(c)) continue;
    const char d = soundex_digit(c);
    if (d == '\0') {
      // A letter without a digit separates its neighbours, H and W included, so the same digit may
      // be written again after it.
      prev = '0';
    } else if (d != prev) {
      code.push_back(d);
      prev = d;
      ++digits;
    }
  }
  code.append(static_cast<std::size_t>(3 - digits), '0');
  return code;
}

}  // namespace zelk::executor::builtins::text
