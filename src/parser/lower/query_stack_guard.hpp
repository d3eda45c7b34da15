// The stack guard of the lowering. The grammar bounds how deeply a statement
// nests (kMaxNestingDepth), but a level of the syntax tree takes more stack
// to lower than to parse, so a statement the parser accepted on a thread with
// a small stack could still exhaust it while being lowered. Each function
// through which the lowering nests asks `nesting_allowed` first; past the
// limit the statement fails with a nesting error that says the stack ran
// short, instead of overflowing it.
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

// "statement nested too deeply at line L, column C: the calling thread's
// stack has no room to lower more levels of nesting (at most N are
// allowed)", at the start of `node`.
ParseError nesting_error(peg::Node node);

}  // namespace zelk::parser
