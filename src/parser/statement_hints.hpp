// A hint for the syntax error of a CREATE CONSTRAINT written without its
// name (`CREATE CONSTRAINT FOR (p:Person) ...`, `CREATE CONSTRAINT IF NOT
// EXISTS FOR ...`): the grammar takes FOR or IF for no name and fails there
// with a list of expected rules that says nothing of the missing name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelk::parser {

// "; a constraint needs a name, written after CONSTRAINT: ..." when the
// syntax error at `error_pos` of `text` stands at the word FOR or IF that
// directly follows the words CREATE CONSTRAINT; empty otherwise.
std::string constraint_name_hint(std::string_view text, std::size_t error_pos);

}  // namespace zelk::parser
