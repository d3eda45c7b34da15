// Hints for syntax errors whose list of expected rules says nothing of what
// to write instead: a statement form the engine takes in another way, or a
// schema command missing a part the grammar needs. Each looks at the words
// around the error's position only; it runs only for a failed statement.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::parser {

// "; a constraint needs a name, written after CONSTRAINT: ..." when the
// syntax error at `error_pos` of `text` stands at the word FOR or IF that
// directly follows the words CREATE CONSTRAINT (`CREATE CONSTRAINT FOR
// (p:Person) ...`: the grammar takes FOR or IF for no name); empty
// otherwise.
std::string constraint_name_hint(std::string_view text, std::size_t error_pos);

// "; the indexed property goes in parentheses: `ON (m.embedding)`" when the
// syntax error stands right after the word ON of a CREATE ... INDEX command
// at properties written without parentheses (`ON m.embedding`, as some
// documents print it; `ON n.a, n.b` shown as `ON (n.a, n.b)`); a FULLTEXT
// index is shown its `ON EACH [...]` form. Empty otherwise.
std::string index_property_hint(std::string_view text, std::size_t error_pos);

// "; EXPLAIN and PROFILE are not part of a statement: ..." when the syntax
// error stands at a leading word EXPLAIN or PROFILE: the engine explains
// and profiles through its own calls. Empty otherwise.
std::string explain_profile_hint(std::string_view text, std::size_t error_pos);

}  // namespace zelk::parser
