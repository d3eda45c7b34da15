// Regular expressions for the string builtins, run by RE2: matching takes
// time linear in the text whatever the pattern, so no query can hang the
// engine on a pathological expression.
//
// Compilation goes through the per-thread cache of compiled patterns that
// `=~` uses too (executor/eval/regex.hpp), as unanchored entries. A pattern
// that is not a valid expression compiles to nothing (the builtins give
// Null). A pattern that uses a construct RE2 cannot run in linear time (a
// back-reference, look-ahead or look-behind, an atomic group, a possessive
// quantifier, a conditional, recursion), the single-byte escape \C, a
// repetition count above 1000, or one too large to compile is refused with an
// error message naming the construct, so it never yields a silently wrong
// answer. Named groups may be written (?P<name>...) or (?<name>...).
#pragma once

#include <string>
#include <string_view>

#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace re2 {
class RE2;
}

namespace zelk::executor::builtins::regex_support {

// A compiled expression, owned by this thread's cache: valid until the
// next compile on the same thread.
using Compiled = const re2::RE2*;

// The compiled expression `expr`: a present pointer, Null when it is not a
// valid expression, or an error message (naming `function`) when it uses a
// construct the engine refuses to run.
Outcome<Compiled> compile(std::string_view expr, std::string_view function);

// The first construct of `expr` that RE2 cannot run, as a message naming
// `function`; empty when there is none. Exposed for tests.
std::string unsupported_construct(std::string_view expr, std::string_view function);

}  // namespace zelk::executor::builtins::regex_support
