/*
 * Checks two decisions made from plain text alone: which kind of statement a text is, and which
 * file path a database name stands for. Statements are judged by their leading words or by a fixed
 * prefix, so the rest of the text need not be valid. Names are either turned into a relative path
 * with the .zelkdb ending or refused with a kind that tells why. The checks are mostly tables of
 * inputs and expected answers, they need no database, and they share no state, so they can run in
 * any order.
 */
#include "database/road/routing.hpp"

#include <gtest/gtest.h>

#include "database/named.hpp"

namespace zelk::database {
namespace {

// Whole words are compared, so "(n:Index)" is no match. The plural INDEXES counts after SHOW but
// not after CREATE or DROP. A kind such as TEXT or RANGE may stand before INDEX, and "CREATE TEXT
// (n)" shows that the kind alone is not enough. ALL is accepted before INDEX but not before
// CONSTRAINTS.
TEST(Routing, SchemaStatementsByTheirFirstWords) {
  const std::pair<const char*, bool> rows[] = {
      {"create INDEX idx FOR (n:P) ON (n.a)", true},
      {"CREATE CONSTRAINT c FOR (n:P) REQUIRE n.a IS UNIQUE", true},
      {"CREATE TEXT INDEX t FOR (n:P) ON (n.a)", true},
      {"create fulltext index f", true},
      {"CREATE INDEXES x", false},
      {"CREATE (n:Index)", false},
      {"CREATE TEXT (n)", false},
      {"DROP INDEX idx", true},
      {"drop constraint c", true},
      {"DROP INDEXES idx", false},
      {"SHOW INDEXES", true},
      {"show constraint", true},
      {"SHOW RANGE INDEXES", true},
      {"SHOW ALL INDEX", true},
      {"SHOW ALL CONSTRAINTS", false},
      {"SHOW", false},
      {"  \t\nCREATE\u3000INDEX x", true},
      {"CREATE\u00a0INDEX x", true},
      {"MATCH (n) RETURN n", false},
  };
  for (auto [text, schema] : rows) EXPECT_EQ(is_schema_statement(text), schema) << text;
}

// CALL matches in any letter case, may follow white space and needs no space after it, but the
// procedure name must match exactly. Only the beginning is compared, so queryNodesX passes here
// and must be refused later.
TEST(Routing, ProcedurePrefix) {
  EXPECT_TRUE(has_procedure_prefix("call db.index.vector.queryNodes('i', 1, [1.0])"));
  EXPECT_TRUE(has_procedure_prefix("  CALLdb.index.fulltext.queryRelationships('i', 'x')"));
  EXPECT_TRUE(has_procedure_prefix("CALL db.index.vector.queryNodesX()"));
  EXPECT_FALSE(has_procedure_prefix("CALL DB.INDEX.VECTOR.QUERYNODES()"));
  EXPECT_FALSE(has_procedure_prefix("CALL db.labels()"));
  EXPECT_FALSE(has_procedure_prefix("cal"));
}

TEST(Routing, LeadingWordsSplitAtUnicodeWhiteSpace) {
  // The text holds four words and the limit is three, so "e" is left out. The two spaces after
  // "bc" give no empty word.
  auto words = leading_words("\u2003a\u2028bc  d e", 3);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "bc");
  EXPECT_EQ(words[2], "d");
  EXPECT_TRUE(leading_words(" \n ", 3).empty());
}

TEST(DatabaseName, Validation) {
  // Segments of a single dot are dropped, backslashes become slashes, and an ending that is
  // already there is not added twice.
  const std::pair<const char*, const char*> ok[] = {
      {"a/b/c", "a/b/c.zelkdb"}, {"c.zelkdb", "c.zelkdb"}, {"./a/.", "a.zelkdb"},
      {"x+y_z-1", "x+y_z-1.zelkdb"}, {"a\\b", "a/b.zelkdb"},
  };
  for (auto [name, path] : ok) EXPECT_EQ(validate_database_name(name).value(), path) << name;
  // A name of only "." is reserved, although the same segment is dropped from "./a/.". A drive
  // prefix counts as an absolute path and not as an invalid character.
  const std::pair<const char*, DatabaseNameErrorKind> bad[] = {
      {"", DatabaseNameErrorKind::Empty},
      {".zelkdb", DatabaseNameErrorKind::InvalidCharacters},
      {"a//b", DatabaseNameErrorKind::InvalidCharacters},
      {"a/", DatabaseNameErrorKind::InvalidCharacters},
      {"a b", DatabaseNameErrorKind::InvalidCharacters},
      {"caf\u00e9", DatabaseNameErrorKind::InvalidCharacters},
      {"..", DatabaseNameErrorKind::Reserved},
      {"a/../b", DatabaseNameErrorKind::Reserved},
      {".", DatabaseNameErrorKind::Reserved},
      {"/x", DatabaseNameErrorKind::AbsolutePath},
      {"\\x", DatabaseNameErrorKind::AbsolutePath},
      {"C:\\x", DatabaseNameErrorKind::AbsolutePath},
  };
  for (auto [name, kind] : bad) {
    auto result = validate_database_name(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().kind, kind) << name;
  }
  // The message quotes the name as it was given.
  EXPECT_EQ(validate_database_name("a/../b").error().display(), "database name `a/../b` is reserved");
}

}  // namespace
}  // namespace zelk::database
