// What the hand-off rule of writing streams reads off a code object's
// instructions: which names it loads from its globals, and how far the loop
// that starts at an instruction runs. The interpreter's opcode numbers come
// from its `opcode` module, imported the first time they are needed (never
// as this module loads, and never once the interpreter finalizes).
//
// Every function here is called with the interpreter lock held; none runs
// Python code but the first import of `opcode`.
#pragma once

#include <optional>
#include <vector>

#include "bindings/python/py.hpp"

namespace zelk::bindings::python {

// Whether the opcode numbers are known, importing them when first asked:
// false when they cannot be had (the interpreter finalizes, or its opcode
// module lacks what is read), and every answer below is then unknown.
bool opcodes_known();

// The names `code` loads, stores or deletes as a global or module-level
// name (not an attribute, a method or a local): strong references to the
// strings of its co_names; empty when none. Unknown: nullopt.
std::optional<std::vector<PyRef>> global_names(PyObject* code);

// The byte offset at which the loop whose FOR_ITER instruction is at byte
// `offset` of `code` ends (its iterator is on the value stack between the
// two); nullopt when that instruction is no FOR_ITER or cannot be read.
std::optional<long> loop_end(PyObject* code, long offset);

}  // namespace zelk::bindings::python
