// Who holds a Python object: nothing but the calling thread's own running
// code, nothing but a cycle of objects that nothing else refers to, or
// something else.
//
// Every reference to the object is accounted for, one by one:
//   - the containers that hold it (a list, a dict, a tuple, an instance, a
//     closure cell, a suspended generator, a bound method, a pool's work
//     item, a thread's arguments) are those the garbage collector finds
//     (the object must be of a collected type, so that every container
//     holding it stays tracked), and their own holders are followed in
//     turn, as far as they go;
//   - the variables of the functions running on the calling thread are read
//     from their frames: one reference for each name bound to the object,
//     one for each name whose closure cell holds it; and each such frame
//     holds the function it runs (a closure that holds the object, say),
//     told by its code;
//   - the namespaces the code running on the calling thread reads its names
//     from (the module of each running function, a script's top-level
//     names, a class body's) count as that code's own, unless code running
//     on another thread reads names from the same namespace;
//   - a `for` loop running on the calling thread keeps its iterator (the
//     object, or an iterator over it) on the interpreter's value stack,
//     which no frame shows: the caller names the places where loops of the
//     calling thread took items of the object (PullSite), and each one whose
//     loop is still running counts one reference.
// A reference none of these accounts for is held where only the interpreter
// sees it: another thread's variables or value stack, a native field, the
// calling thread's value stack outside a loop over the object (the exit of a
// `with` block over a wrapper of it, an operand of an expression under way,
// such as `(s, db.execute(...))`). The object then counts as held by others.
//
// Reading a function frame's variables makes the interpreter copy them into
// the frame's locals dictionary (before 3.13); a dictionary nothing else
// refers to is emptied again afterwards, so that it keeps nothing alive
// (but while a trace or profile function of Python code runs on the thread,
// for which the interpreter may copy the dictionary back into the frame).
// The search itself runs no Python code and lets no collection run, so no
// other thread runs in its midst. Every function here is called with the
// interpreter lock held.
#pragma once

#include <cstdint>
#include <span>

#include "bindings/python/py.hpp"

namespace zelk::bindings::python {

// An instruction of a running frame that took an item of an object: the
// frame and its code (compared only, never followed) and the instruction's
// byte offset in the code.
struct PullSite {
  const void* frame = nullptr;
  const void* code = nullptr;
  long offset = -1;

  bool operator==(const PullSite&) const = default;
};

// Looks up the functions the search calls, importing the modules they live
// in (dis is written in Python): called as the module loads, so that no
// search imports, least of all on a daemon thread as the interpreter exits.
void load_holder_tools();

// The instruction the calling thread's innermost frame runs now (none
// without a frame).
PullSite current_pull_site();

enum class Holders : std::uint8_t {
  // Nothing but the calling thread's own running code refers to it.
  CallerAlone,
  // Nothing refers to it but objects that nothing else refers to either: a
  // cycle the collector has yet to free.
  Cycle,
  // Something else refers to it, or may.
  Others,
  // Something else may refer to it, but no other thread runs Python code,
  // so none can ever take it up: the calling thread is the only one that
  // could (said by the caller, from only_thread_running_python()).
  OnlyThread,
  // Nothing at all: the caller's reference is its last.
  Gone,
};

// The holders of `object`, of which the caller holds one reference of its
// own for the call; `pulled_at` are the places where loops took its items
// (directly or through an iterator over it).
Holders holders_of(PyObject* object, std::span<const PullSite> pulled_at);

// Whether the calling thread is the only one with Python code running (a
// frame): no other can take up anything, whatever holds it.
bool only_thread_running_python();

}  // namespace zelk::bindings::python
