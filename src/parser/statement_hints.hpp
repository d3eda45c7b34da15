// Hints for syntax errors whose list of expected rules says nothing of what
// to write instead: a statement form the engine takes in another way, or a
// schema command missing a part the grammar needs. Each looks at the words
// around the error's position only; it runs only for a failed statement.
#pragma once

#include <cstddef>
#include <cstdint>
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

// "; LOAD CSV is not supported: read the file in Python ..." when the syntax
// error stands at the words LOAD CSV: the rows go in as a parameter to
// `UNWIND $rows AS row ...` (with the row variable the statement names).
// Empty otherwise.
std::string load_csv_hint(std::string_view text, std::size_t error_pos);

// "; `CALL { ... } IN TRANSACTIONS` is not supported: ..." when the syntax
// error stands at the word IN right after the "}" of a CALL subquery and
// before TRANSACTIONS (`IN [n] [CONCURRENT] TRANSACTIONS`): batches run as
// statements of their own or together in one transaction from Python.
// Empty otherwise.
std::string call_in_transactions_hint(std::string_view text, std::size_t error_pos);

// "; a LOOKUP index reads the labels as `node.labels(n)`: ..." when the
// syntax error stands at `labels(` or `type(` right after the word EACH
// (`ON EACH labels(n)`): the forms taken are `node.labels(n)` and
// `edge.type(r)`. Empty otherwise.
std::string lookup_function_hint(std::string_view text, std::size_t error_pos);

// "; `filter(...)` is not supported: write a list comprehension `[...]`"
// when the syntax error lies inside the parentheses of `filter(...)` or
// `extract(...)` and the statement is accepted with those parentheses
// written as the brackets of a list comprehension (the parse then gets
// past them). `stack_floor` bounds those parses as for the statement's own.
// Empty otherwise.
std::string list_function_hint(std::string_view text, std::size_t error_pos, std::uintptr_t stack_floor);

// "; `ON ... ASSERT` is the older form of CREATE CONSTRAINT: write `...`"
// when the statement is one of the older schema forms that reference
// scripts still carry, with the current form built from what it names:
//   CREATE CONSTRAINT [name] [IF NOT EXISTS] ON (n:L) ASSERT n.p IS UNIQUE
//     (also `(n.a, n.b) IS NODE KEY`, `n.p IS NOT NULL`, `exists(n.p)`,
//     which the current form writes `n.p IS NOT NULL`, and the
//     relationship pattern `()-[r:T]-()`):
//     `CREATE CONSTRAINT name FOR (n:L) REQUIRE n.p IS UNIQUE`;
//   CREATE INDEX ON :L(a, b): `CREATE INDEX name FOR (n:L) ON (n.a, n.b)`;
//   DROP INDEX ON :L(p) and DROP CONSTRAINT ON ... ASSERT ...: dropped by
//     name, with the SHOW INDEXES / SHOW CONSTRAINTS filter that finds it.
// A form whose rest is not read as such gets its outline. Looks at the
// statement from its start, whatever the error's position; no current
// statement has these shapes. Empty otherwise.
std::string older_schema_form_hint(std::string_view text);

}  // namespace zelk::parser
