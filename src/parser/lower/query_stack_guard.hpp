// The stack guard of the lowering. The grammar bounds how deeply a statement
// nests (kMaxNestingDepth), but a level of the syntax tree takes more stack
// to lower than to parse, so a statement the parser accepted on a thread with
// a small stack could still exhaust it while being lowered. Each function
// through which the lowering nests asks `nesting_allowed` first; past the
// limit the statement fails with the parser's own nesting error instead of
// overflowing the stack.
#pragma once

#include <cstdint>

#include "parser/errors.hpp"
#include "parser/peg/parse_tree.hpp"

namespace zelk::parser {

// Set for the time one statement is lowered on this thread: the stack the
// lowering may use when the thread's stack bounds cannot be read.
class LoweringStackScope {
 public:
  LoweringStackScope();
  ~LoweringStackScope();
  LoweringStackScope(const LoweringStackScope&) = delete;
  LoweringStackScope& operator=(const LoweringStackScope&) = delete;

 private:
  std::uintptr_t previous_;
};

// True while the calling thread has room for one more level of nesting.
bool nesting_allowed();

// "statement nested too deeply at line L, column C: at most N levels of
// nesting are allowed", at the start of `node` (the parser's message for a
// statement nested past its limit).
ParseError nesting_error(peg::Node node);

}  // namespace zelk::parser
