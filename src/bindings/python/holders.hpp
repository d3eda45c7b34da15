// Whether nothing but the calling thread's own running code holds a Python
// object, found by a walk that starts at that code and is bounded by what
// it may look at, never by what the program holds.
//
// The walk starts where the calling thread's running code keeps its
// references and follows them forward:
//   - the variables of the functions running on the thread, read from
//     their frames (one reference for each name bound to an object; a name
//     kept in a cell refers through the cell);
//   - the namespaces that code reads its names from (the module of each
//     running function, a script's top-level names, a class body's): its
//     own, unless code running on another thread loads a name bound there
//     to what the walk found, as a global or module name;
//   - a `for` loop running on the thread keeps its iterator (the object or
//     an iterator over it) on the interpreter's value stack, which no frame
//     shows: the caller names the places where the thread's loops took
//     items of the object (PullSite), and each one whose loop still runs
//     counts one reference.
// From there the walk follows the references of lists, tuples,
// dictionaries, sets, instances, closures, cells, bound methods and
// suspended generators (not of modules, classes or frames, and large
// containers only last), breadth first, for a bounded number of
// references. The object counts as the calling thread's alone when every
// reference to it, and to each object through which the walk reached it,
// is one the walk saw; a reference it did not see is held elsewhere (a
// queue another thread waits on, a pool's work item, another thread's
// variables, a native field, or the calling thread's value stack outside
// a loop, as in `(s, db.execute(...))`), or may be: a walk that runs out
// of its bound says so too.
//
// Reading a function frame's variables makes the interpreter copy them into
// the frame's locals dictionary (before 3.13); a dictionary nothing else
// refers to is emptied again afterwards, so that it keeps nothing alive
// (but while a trace or profile function of Python code runs on the thread,
// for which the interpreter may copy the dictionary back into the frame).
// The walk itself runs no Python code and lets no collection run, so no
// other thread runs in its midst. Every function here is called with the
// interpreter lock held.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

// The instruction the calling thread's innermost frame runs now (none
// without a frame).
PullSite current_pull_site();

// Which of `objects` a name of the calling thread's running code is bound
// to: a variable of a function running on it, or a name of a namespace
// such code runs in (a script's top-level names, a class body's). Reads
// the thread's frames once for all of them.
std::vector<bool> bound_by_running_code(std::span<PyObject* const> objects);

enum class Holders : std::uint8_t {
  // Nothing but the calling thread's own running code refers to it.
  CallerAlone,
  // Something else refers to it, or may.
  Others,
  // Nothing at all: the caller's reference is its last.
  Gone,
};

// The holders of `object`, of which the caller holds one reference of its
// own for the call; `pulled_at` are the places where loops took its items
// (directly or through an iterator over it).
Holders holders_of(PyObject* object, std::span<const PullSite> pulled_at);

}  // namespace zelk::bindings::python
