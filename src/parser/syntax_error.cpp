/*
 * Turns a failed parse into text: one function finds the line and column of a byte offset, one
 * words the lists of expected and unexpected rules, and one draws the failing line with a marker
 * under it. The report takes its message ready-made, so the message is built before the report.
 * Column counting and marker drawing both step with char_length, which keeps the marker under the
 * reported column.
 */
#include "parser/syntax_error.hpp"

#include <string>

namespace zelk::parser {
namespace {

// Length of the UTF-8 character starting at `i`; a byte that does not
// start a well-formed character counts as one character of its own.
std::size_t char_length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t len = 1;
  if (c >= 0xF0 && c < 0xF8) {
    len = 4;
  } else if (c >= 0xE0) {
    // Bytes from 0xF8 up fail the first test and land here, so the bound sends them to length 1.
    len = c < 0xF0 ? 3 : 1;
  } else if (c >= 0xC0) {
    len = 2;
  }
  // A character cut off by the end of the text counts as one byte. The result is at least 1, so
  // loops that step by it come to an end.
  if (len == 1 || i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

void append_list(std::string& out, std::span<const peg::Rule> rules) {
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i > 0) {
      if (rules.size() == 2) {
        out += " or ";
      } else if (i + 1 == rules.size()) {
        out += ", or ";
      } else {
        out += ", ";
      }
    }
    out += peg::rule_name(rules[i]);
  }
}

}  // namespace

LineColumn line_column(std::string_view text, std::size_t pos) {
  LineColumn lc;
  std::size_t i = 0;
  while (i < pos && i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++lc.line;
      lc.column = 1;
      ++i;
    } else if (c == '\r' && i + 1 < pos && text[i + 1] == '\n') {
      ++lc.line;
      lc.column = 1;
      i += 2;
    } else {
      ++lc.column;
      i += char_length(text, i);
    }
  }
  return lc;
}

std::string syntax_error_message(std::span<const peg::Rule> expected, std::span<const peg::Rule> unexpected) {
  std::string out;
  if (!unexpected.empty()) {
    out += "unexpected ";
    append_list(out, unexpected);
    if (!expected.empty()) out += "; ";
  }
  if (!expected.empty()) {
    out += "expected ";
    append_list(out, expected);
  }
  if (out.empty()) out = "unknown parsing error";
  return out;
}

std::string render_syntax_error(std::string_view text, std::size_t pos, std::string_view message) {
  if (pos > text.size()) pos = text.size();
  const LineColumn lc = line_column(text, pos);

  // The line holding pos: from after the last line feed before pos to the
  // next line feed at or after pos, that line feed included.
  std::size_t line_start = 0;
  // The search starts at pos - 1 so that a line feed at pos still belongs to the line it ends; at
  // pos 0 that subtraction would wrap.
  if (pos > 0) {
    const std::size_t lf = text.rfind('\n', pos - 1);
    if (lf != std::string_view::npos) line_start = lf + 1;
  }
  std::size_t line_end = text.size();
  if (!text.empty() && pos + 1 != text.size()) {
    const std::size_t lf = text.find('\n', pos);
    if (lf != std::string_view::npos) line_end = lf + 1;
  }
  const std::string_view raw = text.substr(line_start, line_end - line_start);

  // Shown visibly when the failure is at a line break, removed otherwise.
  const bool at_break = pos < text.size() && (text[pos] == '\n' || text[pos] == '\r');
  std::string shown;
  for (const char c : raw) {
    if (c == '\r') {
      if (at_break) shown += "\u240D";
    } else if (c == '\n') {
      if (at_break) shown += "\u240A";
    } else {
      shown += c;
    }
  }

  std::string marker;
  std::size_t taken = 0;
  // Column 11 gives 10 blanks before the marker. Tabs are copied as tabs so that both lines widen
  // alike.
  for (std::size_t i = 0; i < shown.size() && taken + 1 < lc.column; i += char_length(shown, i), ++taken) {
    marker += shown[i] == '\t' ? '\t' : ' ';
  }
  marker += "^---";

  const std::string line_number = std::to_string(lc.line);
  const std::string s(line_number.size(), ' ');
  std::string out;
  out += s + "--> " + line_number + ":" + std::to_string(lc.column) + "\n";
  out += s + " |\n";
  out += line_number + " | " + shown + "\n";
  out += s + " | " + marker + "\n";
  out += s + " |\n";
  out += s + " = ";
  out += message;
  return out;
}

}  // namespace zelk::parser
