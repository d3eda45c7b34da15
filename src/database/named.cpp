/*
 * Turns a database name into a relative container path. The name is split at both kinds of slash,
 * so a backslash in the input comes out as "/". The checks run on the whole name before any path
 * is built, and each refusal except that of the empty name carries the name as given.
 */
#include "database/named.hpp"

#include <vector>

namespace zelk::database {

namespace {

bool is_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '_';
}

bool all_name_chars(std::string_view text) {
  for (char c : text) {
    if (!is_name_char(c)) return false;
  }
  return true;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::expected<std::string, DatabaseNameError> validate_database_name(std::string_view name) {
  auto fail = [&](DatabaseNameErrorKind kind) {
    return std::unexpected(DatabaseNameError{kind, std::string(name)});
  };
  if (name.empty()) return std::unexpected(DatabaseNameError{DatabaseNameErrorKind::Empty, ""});
  // "C:/x" counts as absolute, while "C:x" passes this test and is refused later for its colon.
  const bool drive = name.size() >= 3 &&
                     ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                     name[1] == ':' && is_separator(name[2]);
  if (is_separator(name[0]) || drive) return fail(DatabaseNameErrorKind::AbsolutePath);

  std::vector<std::string_view> components;
  std::size_t start = 0;
  // The loop runs one step past the end so that the last component is closed too. "team/./main"
  // yields "team" and "main"; "a//b" and "a/" each yield an empty part and fail.
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || is_separator(name[i])) {
      std::string_view part = name.substr(start, i - start);
      if (part.empty()) return fail(DatabaseNameErrorKind::InvalidCharacters);
      if (part != ".") components.push_back(part);
      start = i + 1;
    }
  }
  if (components.empty()) return fail(DatabaseNameErrorKind::Reserved);
  for (std::string_view part : components) {
    if (part == "..") return fail(DatabaseNameErrorKind::Reserved);
  }
  std::string path;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (!all_name_chars(components[i])) return fail(DatabaseNameErrorKind::InvalidCharacters);
    path.append(components[i]);
    path.push_back('/');
  }
  std::string_view last = components.back();
  // The suffix holds a dot, which is no name character, so only the stem is checked: "main.zelkdb"
  // stays as it is, and ".zelkdb" alone has an empty stem.
  if (last.ends_with(kContainerSuffix)) {
    std::string_view stem = last.substr(0, last.size() - kContainerSuffix.size());
    if (stem.empty() || !all_name_chars(stem)) return fail(DatabaseNameErrorKind::InvalidCharacters);
    path.append(last);
  } else {
    if (!all_name_chars(last)) return fail(DatabaseNameErrorKind::InvalidCharacters);
    path.append(last);
    path.append(kContainerSuffix);
  }
  return path;
}

}  // namespace zelk::database
