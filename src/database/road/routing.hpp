// Routing of statement texts by their first words, before any parsing:
// schema commands (CREATE / DROP of an index or constraint, SHOW INDEXES,
// SHOW CONSTRAINTS) and standalone calls of the index procedures leave the
// main road. Keyword comparisons ignore ASCII letter case; words are split
// at Unicode white space.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace zelk::database {

// The first `max` words of the text.
std::vector<std::string_view> leading_words(std::string_view text, std::size_t max);

// CREATE INDEX, CREATE CONSTRAINT, CREATE {TEXT|POINT|RANGE|VECTOR|LOOKUP|
// FULLTEXT} INDEX, DROP INDEX, DROP CONSTRAINT, SHOW INDEX(ES),
// SHOW CONSTRAINT(S), SHOW {ALL|TEXT|...} INDEX(ES).
bool is_schema_statement(std::string_view text);

inline constexpr std::array<std::string_view, 4> kProcedureNames = {
    "db.index.vector.queryNodes", "db.index.vector.queryRelationships",
    "db.index.fulltext.queryNodes", "db.index.fulltext.queryRelationships"};

// Whether the text, after leading white space, is "call" (any letter case),
// optional white space and then one of the procedure names byte for byte
// (a longer name that starts with one counts).
bool has_procedure_prefix(std::string_view text);

}  // namespace zelk::database
