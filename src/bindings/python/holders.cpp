#include "bindings/python/holders.hpp"

#include <algorithm>
#include <deque>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bindings/python/bytecode.hpp"
#include "bindings/python/gil.hpp"

namespace zelk::bindings::python {

namespace {

// co_flags: the code of a function, whose variables live in the frame's
// slots rather than in a namespace.
constexpr long kFunctionCode = 0x0001;
// Bounds on one search: the calling thread's frames read, the references
// the walk looks at (each a step of a few nanoseconds: together well under
// a millisecond), the code objects of other threads read for one
// namespace.
constexpr std::size_t kMaxFrames = std::size_t{1} << 14;
constexpr std::size_t kMaxVisits = std::size_t{1} << 16;
constexpr std::size_t kMaxCodes = 256;
// A list, tuple, dictionary or set with more items than this is followed
// only once everything smaller was.
constexpr Py_ssize_t kLargeContainer = 1024;
// The walk is first judged again after this many objects were followed.
constexpr std::size_t kJudgeEvery = 256;

// Drops the error a step of the search ended with. A signal handler that
// ran meanwhile may have raised KeyboardInterrupt: it is handed back to the
// interpreter, to be raised at the next check for signals (the wait's),
// rather than lost.
void drop_error() {
  if (PyErr_Occurred() == nullptr) return;
  const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
  PyErr_Clear();
  if (interrupted) PyErr_SetInterrupt();
}

// The types the walk tells apart, looked up the first time a search runs
// (from `types`, which the interpreter has mostly imported already), never
// as the module loads or once the interpreter finalizes.
struct Types {
  PyObject* function = nullptr;
  PyObject* cell = nullptr;
  PyObject* frame = nullptr;
  PyObject* generator = nullptr;
  PyObject* coroutine = nullptr;
  PyObject* async_generator = nullptr;
  PyObject* code = nullptr;
};

const Types* types() {
  static const Types* made = nullptr;
  static bool failed = false;
  if (made != nullptr || failed || interpreter_finalizing()) return made;
  PyRef module(parked_at_exit([] { return PyImport_ImportModule("types"); }));
  if (made != nullptr) return made;  // looked up by a thread let in meanwhile
  const char* names[] = {"FunctionType",  "CellType",      "FrameType",
                         "GeneratorType", "CoroutineType", "AsyncGeneratorType", "CodeType"};
  PyObject* found[7] = {};
  bool complete = static_cast<bool>(module);
  for (int i = 0; complete && i < 7; ++i) {
    found[i] = PyObject_GetAttrString(module.get(), names[i]);
    complete = found[i] != nullptr;
  }
  if (!complete) {
    drop_error();
    for (PyObject* o : found) Py_XDECREF(o);
    failed = true;
    return nullptr;
  }
  made = new Types{found[0], found[1], found[2], found[3], found[4], found[5], found[6]};
  return made;
}

// Attribute names, interned once.
struct Names {
  PyObject* f_back = PyUnicode_InternFromString("f_back");
  PyObject* f_globals = PyUnicode_InternFromString("f_globals");
  PyObject* f_locals = PyUnicode_InternFromString("f_locals");
  PyObject* f_lasti = PyUnicode_InternFromString("f_lasti");
  PyObject* co_flags = PyUnicode_InternFromString("co_flags");
  PyObject* co_cellvars = PyUnicode_InternFromString("co_cellvars");
  PyObject* co_freevars = PyUnicode_InternFromString("co_freevars");
  PyObject* co_consts = PyUnicode_InternFromString("co_consts");
  PyObject* dunder_code = PyUnicode_InternFromString("__code__");
  PyObject* dunder_globals = PyUnicode_InternFromString("__globals__");
  PyObject* dunder_builtins = PyUnicode_InternFromString("__builtins__");
  PyObject* dunder_closure = PyUnicode_InternFromString("__closure__");
  PyObject* cell_contents = PyUnicode_InternFromString("cell_contents");
  PyObject* gi_frame = PyUnicode_InternFromString("gi_frame");
  PyObject* cr_frame = PyUnicode_InternFromString("cr_frame");
  PyObject* ag_frame = PyUnicode_InternFromString("ag_frame");
  PyObject* threading = PyUnicode_InternFromString("threading");
};

const Names& names() {
  static const Names made;
  return made;
}

PyRef attribute(PyObject* object, PyObject* name) {
  PyRef value(name != nullptr ? PyObject_GetAttr(object, name) : nullptr);
  if (!value) drop_error();
  return value;
}

std::optional<long> long_attribute(PyObject* object, PyObject* name) {
  PyRef value = attribute(object, name);
  if (!value) return std::nullopt;
  const long out = PyLong_AsLong(value.get());
  if (out == -1 && PyErr_Occurred() != nullptr) {
    drop_error();
    return std::nullopt;
  }
  return out;
}

bool names_one_of(PyObject* tuple, PyObject* name) {
  const int found = PySequence_Contains(tuple, name);
  if (found < 0) drop_error();
  return found == 1;
}

bool is_type(PyObject* object, PyObject* type) {
  return type != nullptr && reinterpret_cast<PyObject*>(Py_TYPE(object)) == type;
}

// The number of items of a list, tuple, dictionary or set (of exactly
// those types, whose size asks no Python code); -1 for anything else.
Py_ssize_t container_size(PyObject* object) {
  if (PyList_CheckExact(object)) return PyList_Size(object);
  if (PyTuple_CheckExact(object)) return PyTuple_Size(object);
  if (PyDict_CheckExact(object)) return PyDict_Size(object);
  if (PyAnySet_CheckExact(object)) return PySet_Size(object);
  return -1;
}

// A frame running on the calling thread.
struct RunningFrame {
  PyRef frame;
  PyRef code;
  long offset = -1;  // of the instruction it runs now
  PyRef globals;
  // A function's variables (a dictionary the interpreter copied them into,
  // or a live view of them), or the namespace the code runs in.
  PyRef locals;
  bool function = false;
  PyRef cellvars;  // a function's names kept in cells
  PyRef freevars;
};

// The frames running on the calling thread, read once. Reading a
// function frame's variables may run Python code (the copy of them drops
// what it held before); nothing else does.
class RunningFrames {
 public:
  RunningFrames() = default;
  RunningFrames(const RunningFrames&) = delete;
  RunningFrames& operator=(const RunningFrames&) = delete;
  ~RunningFrames();

  // False when they cannot all be read.
  bool read();
  const std::vector<RunningFrame>& all() const { return frames_; }
  bool contains(const void* frame) const { return frame_set_.contains(frame); }

 private:
  std::vector<RunningFrame> frames_;
  std::unordered_set<const void*> frame_set_;
  // A trace or profile function of Python code runs on this thread: the
  // interpreter copies a frame's variables for it and may copy them back
  // after, so the copies are left as they are.
  bool traced_ = true;
};

RunningFrames::~RunningFrames() {
  // A copy of a function's variables that nothing but its frame refers to
  // is emptied, so that it keeps nothing alive: the interpreter copies them
  // afresh whenever they are asked for.
  for (const RunningFrame& f : frames_) {
    PyObject* copy = f.locals.get();
    if (!traced_ && f.function && copy != nullptr && PyDict_CheckExact(copy) && Py_REFCNT(copy) == 2) {
      PyDict_Clear(copy);
    }
  }
}

bool RunningFrames::read() {
  const Names& n = names();
  traced_ = true;
  PyObject* get_trace = PySys_GetObject("gettrace");      // borrowed
  PyObject* get_profile = PySys_GetObject("getprofile");  // borrowed
  if (get_trace != nullptr && get_profile != nullptr) {
    PyRef trace(parked_at_exit([&] { return PyObject_CallNoArgs(get_trace); }));
    PyRef profile(parked_at_exit([&] { return PyObject_CallNoArgs(get_profile); }));
    traced_ = !trace || !profile || trace.get() != Py_None || profile.get() != Py_None;
  }
  drop_error();
  PyRef frame = PyRef::borrow(reinterpret_cast<PyObject*>(PyEval_GetFrame()));
  while (frame && frame.get() != Py_None) {
    if (frames_.size() == kMaxFrames) return false;
    RunningFrame f;
    f.code = PyRef(reinterpret_cast<PyObject*>(PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.get()))));
    const std::optional<long> offset = long_attribute(frame.get(), n.f_lasti);
    const std::optional<long> flags = long_attribute(f.code.get(), n.co_flags);
    f.globals = attribute(frame.get(), n.f_globals);
    f.locals = attribute(frame.get(), n.f_locals);
    if (!offset || !flags || !f.globals || !f.locals) return false;
    f.offset = *offset;
    f.function = (*flags & kFunctionCode) != 0;
    if (f.function) {
      f.cellvars = attribute(f.code.get(), n.co_cellvars);
      f.freevars = attribute(f.code.get(), n.co_freevars);
      if (!f.cellvars || !f.freevars) return false;
    }
    frame_set_.insert(frame.get());
    PyRef back = attribute(frame.get(), n.f_back);
    f.frame = std::move(frame);
    frames_.push_back(std::move(f));
    frame = std::move(back);
  }
  return true;
}

// Calls each(name, value) for every variable of a running function frame
// (through a live view or the copy of them); false when they cannot be
// read.
template <class F>
bool for_each_variable(const RunningFrame& f, F&& each) {
  if (PyDict_CheckExact(f.locals.get())) {
    Py_ssize_t at = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(f.locals.get(), &at, &name, &value)) each(name, value);
    return true;
  }
  // A live view of the variables: read through, it holds none of them (the
  // values stay held by the frame once the list of items goes).
  PyRef items(PyMapping_Items(f.locals.get()));
  if (!items || !PyList_Check(items.get())) {
    drop_error();
    return false;
  }
  const Py_ssize_t size = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* item = PyList_GetItem(items.get(), i);
    if (PyTuple_Check(item) && PyTuple_Size(item) == 2) each(PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1));
  }
  return true;
}

using NodeId = std::uint32_t;
constexpr NodeId kObject = 0;

// One question: who holds `object`.
class Search {
 public:
  Search(const Types& types, PyObject* object) : types_(types), object_(object) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search();

  Holders run(std::span<const PullSite> pulled_at);

 private:
  enum class Tier : std::uint8_t { Variables, Namespaces, Large };
  struct Node {
    PyObject* object = nullptr;
    bool expanded = false;
    bool queued = false;
    Tier tier = Tier::Variables;
  };
  // A container the running code keeps its references in: a copy of a
  // function's variables, or a namespace.
  struct Root {
    PyObject* container = nullptr;
    bool name_space = false;
  };

  long running_loops(std::span<const PullSite> pulled_at);
  bool read_variables();
  void tally(const RunningFrame& frame, PyObject* name, PyObject* value);
  bool captured(PyObject* code, PyObject* name);
  void add_root(PyObject* container, bool name_space);
  std::optional<NodeId> reach(PyObject* object, Tier tier);
  bool walk();
  bool follow(NodeId id);
  bool judge();
  std::vector<char> ancestors() const;
  long credits(NodeId id);
  bool namespaces_read_elsewhere(const std::vector<char>& in_h);
  bool read_by_other_threads(PyObject* space, const std::vector<PyObject*>& bound);
  bool thread_targets_read(PyObject* space, const std::vector<PyObject*>& bound);
  bool code_reads(PyObject* space, PyObject* code, const std::vector<PyObject*>& bound);

  const Types& types_;
  PyObject* object_;
  long loops_ = 0;
  RunningFrames frames_;

  // The walk: objects reached (the object first), references seen between
  // them, and references from the running code's containers.
  std::vector<Node> nodes_;
  std::unordered_map<const void*, NodeId> index_;
  std::vector<std::pair<NodeId, NodeId>> edges_;
  std::vector<Root> roots_;
  std::unordered_map<const void*, std::size_t> root_index_;
  std::vector<std::pair<std::size_t, NodeId>> root_edges_;
  // Per object: names of running functions bound to it in the frame's own
  // slots (or in a cell only the frame holds), and names bound to it
  // through a cell closures may hold too.
  std::unordered_map<NodeId, long> in_slots_;
  std::unordered_map<const void*, long> in_cells_;
  std::deque<NodeId> queue_[3];
  std::size_t visits_ = 0;
  bool exhausted_ = false;
  std::size_t judged_at_edges_ = 0;
  // References to the object the walk saw so far.
  long object_refs_ = 0;
  bool collector_paused_ = false;
};

Search::~Search() {
  if (collector_paused_) PyGC_Enable();
}

Holders Search::run(std::span<const PullSite> pulled_at) {
  // First what may run Python code (copying a function's variables may free
  // what the copy held before; the loops' extents may import the opcode
  // numbers): it reads the calling thread's frames only, which nothing
  // changes meanwhile.
  if (!frames_.read()) return Holders::Others;
  loops_ = running_loops(pulled_at);
  // From here on no Python code runs and no collection, so no other thread
  // runs either: every count is read at one instant.
  collector_paused_ = PyGC_Disable() == 1;
  if (Py_REFCNT(object_) == 1) return Holders::Gone;  // the caller's alone
  nodes_.push_back(Node{object_, false, false, Tier::Variables});
  index_.emplace(object_, kObject);
  if (!read_variables()) return Holders::Others;
  return walk() ? Holders::CallerAlone : Holders::Others;
}

long Search::running_loops(std::span<const PullSite> pulled_at) {
  long loops = 0;
  std::vector<PullSite> seen;
  for (const PullSite& site : pulled_at) {
    if (std::ranges::find(seen, site) != seen.end()) continue;
    seen.push_back(site);
    auto frame = std::ranges::find_if(frames_.all(), [&](const RunningFrame& f) {
      return f.frame.get() == site.frame && f.code.get() == site.code;
    });
    if (frame == frames_.all().end() || frame->offset <= site.offset) continue;
    const std::optional<long> end = loop_end(frame->code.get(), site.offset);
    if (end && frame->offset < *end) ++loops;
  }
  drop_error();
  return loops;
}

// Where the running code keeps its references: each function frame's
// variables (names in its slots or cells, and the copy of them), and each
// namespace its code reads names from.
bool Search::read_variables() {
  for (const RunningFrame& f : frames_.all()) {
    if (!f.function) {
      add_root(f.locals.get(), true);
    } else {
      if (PyDict_CheckExact(f.locals.get())) add_root(f.locals.get(), false);
      if (!for_each_variable(f, [&](PyObject* name, PyObject* value) { tally(f, name, value); })) return false;
    }
    add_root(f.globals.get(), true);
  }
  return true;
}

void Search::tally(const RunningFrame& frame, PyObject* name, PyObject* value) {
  const bool cell = names_one_of(frame.cellvars.get(), name);
  if (cell || names_one_of(frame.freevars.get(), name)) {
    // Held through a cell. A cell of the frame's own from which no function
    // was made (none made of the code that would capture it exists) is
    // held by the frame alone: its reference is the frame's. Any other cell
    // may be held by closures too: the reference is the cell's, which the
    // walk may find (through a closure made of it).
    const std::optional<NodeId> id = reach(value, Tier::Variables);
    if (cell && id && !captured(frame.code.get(), name)) {
      ++in_slots_[*id];
    } else {
      ++in_cells_[value];
    }
    return;
  }
  if (const std::optional<NodeId> id = reach(value, Tier::Variables)) ++in_slots_[*id];
}

// Whether a function that captures the cell variable `name` of a frame
// running `code` may exist: a function made of a code nested in it (at any
// depth) that names it among its free variables. Each such function holds
// its code, which the enclosing code's constants hold once: a code held
// more than that has functions (or is held where this cannot tell).
bool Search::captured(PyObject* code, PyObject* name) {
  const Names& n = names();
  std::vector<PyRef> consts;
  std::vector<PyObject*> codes{code};
  for (std::size_t next = 0; next < codes.size(); ++next) {
    if (next == kMaxCodes) return true;
    PyRef constants = attribute(codes[next], n.co_consts);
    if (!constants || !PyTuple_Check(constants.get())) return true;
    for (Py_ssize_t i = 0; i < PyTuple_Size(constants.get()); ++i) {
      PyObject* nested = PyTuple_GetItem(constants.get(), i);  // borrowed
      if (!is_type(nested, types_.code)) continue;
      PyRef free = attribute(nested, n.co_freevars);
      if (!free) return true;
      if (names_one_of(free.get(), name) && Py_REFCNT(nested) != 1) return true;
      codes.push_back(nested);
    }
    consts.push_back(std::move(constants));
  }
  return false;
}

// A container of the running code: its references are the running code's
// own, and the objects it refers to are where the walk starts.
void Search::add_root(PyObject* container, bool name_space) {
  if (!root_index_.emplace(container, roots_.size()).second) return;
  roots_.push_back(Root{container, name_space});
  const std::size_t root = roots_.size() - 1;
  const Tier tier = name_space ? Tier::Namespaces : Tier::Variables;
  auto traverse = reinterpret_cast<traverseproc>(PyType_GetSlot(Py_TYPE(container), Py_tp_traverse));
  if (traverse == nullptr) return;
  struct Visit {
    Search* search;
    std::size_t root;
    Tier tier;
  } visit{this, root, tier};
  traverse(
      container,
      [](PyObject* referent, void* arg) -> int {
        auto& v = *static_cast<Visit*>(arg);
        if (const std::optional<NodeId> id = v.search->reach(referent, v.tier)) {
          v.search->root_edges_.emplace_back(v.root, *id);
          if (*id == kObject) ++v.search->object_refs_;
        }
        return 0;
      },
      &visit);
}

// The node of `object` once the walk reached it (from the running code or
// from a node of `tier`), queued to be followed; none for what cannot lead
// to the object (what the collector does not track cannot refer to it) or
// what is the running code's own (its containers, its frames).
std::optional<NodeId> Search::reach(PyObject* object, Tier tier) {
  if (object == nullptr) return std::nullopt;
  if (auto found = index_.find(object); found != index_.end()) return found->second;
  if (root_index_.contains(object) || frames_.contains(object)) return std::nullopt;
  if (!PyObject_GC_IsTracked(object)) return std::nullopt;
  const auto id = static_cast<NodeId>(nodes_.size());
  nodes_.push_back(Node{object, false, false, tier});
  index_.emplace(object, id);
  // Not followed: modules and classes (what they hold is the program's,
  // shared by everything), and generators whose frame runs on this thread
  // (their variables are read with the frames).
  if (PyModule_Check(object) || PyType_Check(object)) return id;
  const Names& n = names();
  PyObject* frame_name = is_type(object, types_.generator)         ? n.gi_frame
                         : is_type(object, types_.coroutine)       ? n.cr_frame
                         : is_type(object, types_.async_generator) ? n.ag_frame
                                                                   : nullptr;
  if (frame_name != nullptr) {
    PyRef frame = attribute(object, frame_name);
    if (frame && frames_.contains(frame.get())) return id;
  }
  const Py_ssize_t size = container_size(object);
  Node& node = nodes_[id];
  node.tier = size > kLargeContainer ? Tier::Large : tier;
  node.queued = true;
  queue_[static_cast<int>(node.tier)].push_back(id);
  return id;
}

// Follows references from the running code's own, the variables' first,
// then the namespaces', then large containers, until every reference to
// the object and to what holds it is accounted for (the object is the
// calling thread's alone), or nothing is left to follow or the bound is
// reached (it may be held elsewhere).
bool Search::walk() {
  if (judge()) return true;
  std::size_t followed = 0;
  std::size_t judge_at = kJudgeEvery;
  while (!exhausted_) {
    auto queue = std::ranges::find_if(queue_, [](const std::deque<NodeId>& q) { return !q.empty(); });
    if (queue == std::end(queue_)) break;
    const NodeId id = queue->front();
    queue->pop_front();
    if (!follow(id) || ++followed < judge_at) continue;
    // Judged at doubling steps: the judgements together cost about what
    // the walk does.
    judge_at *= 2;
    if (judge()) return true;
  }
  return judge();
}

// Looks at the references `id` holds; false when it is not followed.
bool Search::follow(NodeId id) {
  Node& node = nodes_[id];
  if (node.expanded || id == kObject) return false;
  node.expanded = true;
  PyObject* object = node.object;
  auto traverse = reinterpret_cast<traverseproc>(PyType_GetSlot(Py_TYPE(object), Py_tp_traverse));
  if (traverse == nullptr) return false;
  // A function's globals and builtins are namespaces of the whole program,
  // not what the function holds of its own.
  PyRef skip_globals;
  PyRef skip_builtins;
  if (is_type(object, types_.function)) {
    skip_globals = attribute(object, names().dunder_globals);
    skip_builtins = attribute(object, names().dunder_builtins);
  }
  struct Visit {
    Search* search;
    NodeId from;
    Tier tier;
    PyObject* skip[2];
  } visit{this, id, node.tier == Tier::Large ? Tier::Namespaces : node.tier,
          {skip_globals.get(), skip_builtins.get()}};
  traverse(
      object,
      [](PyObject* referent, void* arg) -> int {
        auto& v = *static_cast<Visit*>(arg);
        if (++v.search->visits_ > kMaxVisits) {
          v.search->exhausted_ = true;
          return 1;
        }
        if (referent == v.skip[0] || referent == v.skip[1]) return 0;
        if (const std::optional<NodeId> to = v.search->reach(referent, v.tier)) {
          v.search->edges_.emplace_back(v.from, *to);
          if (*to == kObject) ++v.search->object_refs_;
        }
        return 0;
      },
      &visit);
  // A walk cut short inside a node has not seen all it holds: its
  // references count for nothing (it stays unexplained if it matters).
  if (exhausted_) {
    while (!edges_.empty() && edges_.back().first == id) {
      if (edges_.back().second == kObject) --object_refs_;
      edges_.pop_back();
    }
    nodes_[id].expanded = false;
  }
  return true;
}

// The nodes through which the walk reached the object (the object among
// them): those with a path of seen references to it.
std::vector<char> Search::ancestors() const {
  std::vector<std::size_t> start(nodes_.size() + 1, 0);
  for (const auto& [from, to] : edges_) ++start[to + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<NodeId> sources(edges_.size());
  std::vector<std::size_t> fill(start.begin(), start.end() - 1);
  for (const auto& [from, to] : edges_) sources[fill[to]++] = from;
  std::vector<char> in_h(nodes_.size(), 0);
  std::vector<NodeId> stack{kObject};
  in_h[kObject] = 1;
  while (!stack.empty()) {
    const NodeId at = stack.back();
    stack.pop_back();
    for (std::size_t i = start[at]; i < start[at + 1]; ++i) {
      if (!in_h[sources[i]]) {
        in_h[sources[i]] = 1;
        stack.push_back(sources[i]);
      }
    }
  }
  return in_h;
}

// References to `id` the running code holds where the walk cannot see
// them: the frames' slots (counted by name), the cells of running frames,
// the running functions a frame holds, and the loops on the value stack.
long Search::credits(NodeId id) {
  long out = 0;
  if (auto slots = in_slots_.find(id); slots != in_slots_.end()) out += slots->second;
  if (id == kObject) out += loops_;
  PyObject* object = nodes_[id].object;
  const Names& n = names();
  if (is_type(object, types_.cell) && !in_cells_.empty()) {
    // A cell holding what a running frame names through a cell is that
    // frame's, once for each such name, when the walk found no other cell
    // holding the same.
    PyRef content = attribute(object, n.cell_contents);
    auto named = content ? in_cells_.find(content.get()) : in_cells_.end();
    if (named != in_cells_.end()) {
      const bool alone = std::ranges::none_of(nodes_, [&](const Node& other) {
        if (other.object == object || !is_type(other.object, types_.cell)) return false;
        PyRef other_content = attribute(other.object, n.cell_contents);
        return other_content.get() == content.get();
      });
      if (alone) out += named->second;
    }
  }
  if (is_type(object, types_.function)) {
    // A frame running a function holds it, which no frame shows: a frame
    // whose code and closure are this function's, and no other function's
    // the walk found.
    PyRef code = attribute(object, n.dunder_code);
    const auto runs = [&](PyObject* function, const RunningFrame& f) {
      PyRef its_code = attribute(function, n.dunder_code);
      if (!its_code || its_code.get() != f.code.get()) return false;
      PyRef closure = attribute(function, n.dunder_closure);
      if (!closure) return false;
      const Py_ssize_t free = PyTuple_Size(f.freevars.get());
      if (closure.get() == Py_None) return free == 0;
      if (!PyTuple_Check(closure.get()) || PyTuple_Size(closure.get()) != free) return false;
      for (Py_ssize_t i = 0; i < free; ++i) {
        PyRef held = attribute(PyTuple_GetItem(closure.get(), i), n.cell_contents);
        PyObject* seen = PyDict_Check(f.locals.get())
                             ? PyDict_GetItemWithError(f.locals.get(), PyTuple_GetItem(f.freevars.get(), i))
                             : nullptr;
        drop_error();
        if (held.get() != seen) return false;
      }
      return true;
    };
    for (const RunningFrame& f : frames_.all()) {
      if (!f.function || !code || f.code.get() != code.get() || !runs(object, f)) continue;
      const bool only = std::ranges::none_of(nodes_, [&](const Node& other) {
        return other.object != object && is_type(other.object, types_.function) && runs(other.object, f);
      });
      if (only) ++out;
    }
  }
  return out;
}

// Whether every reference to the object, and to each node through which
// the walk reached it, is one the walk saw or one the running code holds.
bool Search::judge() {
  // The object's own references first, counted as the walk goes.
  if (object_refs_ + credits(kObject) != Py_REFCNT(object_) - 1) return false;
  // Nothing new since the last judgement: the same answer.
  if (judged_at_edges_ != 0 && judged_at_edges_ == edges_.size() + root_edges_.size() + 1) return false;
  judged_at_edges_ = edges_.size() + root_edges_.size() + 1;
  const std::vector<char> in_h = ancestors();
  std::vector<long> seen(nodes_.size(), 0);
  for (const auto& [from, to] : edges_) {
    if (in_h[to]) ++seen[to];
  }
  for (const auto& [root, to] : root_edges_) {
    if (in_h[to]) ++seen[to];
  }
  for (NodeId id = 0; id < nodes_.size(); ++id) {
    if (!in_h[id]) continue;
    // Every node but the object is followed whole (or it would not lead to
    // the object); the caller holds one reference to the object.
    const long held = Py_REFCNT(nodes_[id].object) - (id == kObject ? 1 : 0);
    if (held != seen[id] + credits(id)) return false;
  }
  return !namespaces_read_elsewhere(in_h);
}

// Whether a namespace of the running code that refers to a node leading to
// the object is one whose names code on another thread loads: then that
// thread may take the object up.
bool Search::namespaces_read_elsewhere(const std::vector<char>& in_h) {
  std::vector<std::size_t> spaces;
  for (const auto& [root, to] : root_edges_) {
    if (in_h[to] && roots_[root].name_space && std::ranges::find(spaces, root) == spaces.end()) {
      spaces.push_back(root);
    }
  }
  for (const std::size_t root : spaces) {
    PyObject* space = roots_[root].container;
    if (!PyDict_Check(space)) return true;
    std::vector<PyObject*> bound;  // the names bound to such nodes
    Py_ssize_t at = 0;
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(space, &at, &name, &value)) {
      auto found = index_.find(value);
      if (found != index_.end() && in_h[found->second]) bound.push_back(name);
    }
    if (!bound.empty() && read_by_other_threads(space, bound)) return true;
  }
  return false;
}

// Whether code running on another thread in the namespace `space` may load
// one of the names `bound` from it as a global: the code of a frame
// running there, a function or lambda defined in that code, or a function
// of that namespace such code loads by name (as far as kMaxCodes). Only
// loads of a global or module-level name count, not an attribute or a
// method of the same name.
bool Search::read_by_other_threads(PyObject* space, const std::vector<PyObject*>& bound) {
  const Names& n = names();
  PyObject* current_frames = PySys_GetObject("_current_frames");  // borrowed
  PyRef by_thread(current_frames != nullptr ? PyObject_CallNoArgs(current_frames) : nullptr);
  if (!by_thread || !PyDict_Check(by_thread.get())) {
    drop_error();
    return true;  // cannot tell: shared
  }
  const unsigned long me = PyThread_get_thread_ident();
  std::size_t walked = 0;
  Py_ssize_t at = 0;
  PyObject* id = nullptr;
  PyObject* top = nullptr;
  while (PyDict_Next(by_thread.get(), &at, &id, &top)) {
    if (PyLong_AsUnsignedLong(id) == me) continue;
    PyRef frame = PyRef::borrow(top);
    while (frame && frame.get() != Py_None) {
      if (++walked > kMaxFrames) return true;
      PyRef globals = attribute(frame.get(), n.f_globals);
      if (globals.get() == space) {
        PyRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.get()))));
        if (code_reads(space, code.get(), bound)) return true;
      }
      frame = attribute(frame.get(), n.f_back);
    }
  }
  drop_error();
  return thread_targets_read(space, bound);
}

// Whether a thread of the `threading` module that is starting or running
// (not the calling one) is to run a function of the namespace `space` that
// loads one of the names `bound`: its target, or its class's own run(). A
// thread just started may not have entered that function yet.
bool Search::thread_targets_read(PyObject* space, const std::vector<PyObject*>& bound) {
  PyRef threading(PyImport_GetModule(names().threading));
  if (!threading) {
    drop_error();
    return false;  // no such thread was ever started
  }
  PyObject* module_dict = PyModule_GetDict(threading.get());  // borrowed
  const unsigned long me = PyThread_get_thread_ident();
  const Names& n = names();
  PyRef base_run;  // Thread.run, which runs the target
  if (PyObject* thread_class = PyDict_GetItemString(module_dict, "Thread"); thread_class != nullptr) {
    base_run = PyRef(PyObject_GetAttrString(thread_class, "run"));
    drop_error();
  }
  const auto reads = [&](PyObject* function) {
    if (function == nullptr || !is_type(function, types_.function) || function == base_run.get()) return false;
    PyRef globals = attribute(function, n.dunder_globals);
    if (globals.get() != space) return false;
    PyRef code = attribute(function, n.dunder_code);
    return !code || code_reads(space, code.get(), bound);
  };
  for (const char* table : {"_active", "_limbo"}) {
    PyObject* threads = PyDict_GetItemString(module_dict, table);  // borrowed
    if (threads == nullptr || !PyDict_Check(threads)) continue;
    Py_ssize_t at = 0;
    PyObject* key = nullptr;
    PyObject* thread = nullptr;
    while (PyDict_Next(threads, &at, &key, &thread)) {
      if (PyLong_Check(key) && PyLong_AsUnsignedLong(key) == me) continue;
      drop_error();
      PyRef fields(PyObject_GenericGetDict(thread, nullptr));
      if (!fields || !PyDict_Check(fields.get())) {
        drop_error();
        continue;
      }
      if (reads(PyDict_GetItemString(fields.get(), "_target"))) return true;
      PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(thread));
      if (Py_TYPE(type) != &PyType_Type) continue;
      PyRef run(PyObject_GetAttrString(type, "run"));
      drop_error();
      if (reads(run.get())) return true;
    }
  }
  return false;
}

bool Search::code_reads(PyObject* space, PyObject* code, const std::vector<PyObject*>& bound) {
  const Names& n = names();
  std::vector<PyRef> codes;
  std::unordered_set<const void*> seen;
  codes.push_back(PyRef::borrow(code));
  seen.insert(code);
  for (std::size_t next = 0; next < codes.size(); ++next) {
    if (next == kMaxCodes) return true;
    const std::optional<std::vector<PyRef>> loaded = global_names(codes[next].get());
    PyRef consts = attribute(codes[next].get(), n.co_consts);
    if (!loaded || !consts || !PyTuple_Check(consts.get())) return true;
    auto add = [&](PyObject* nested) {
      if (nested != nullptr && seen.insert(nested).second) codes.push_back(PyRef::borrow(nested));
    };
    for (const PyRef& name : *loaded) {
      for (PyObject* b : bound) {
        const int equal = PyObject_RichCompareBool(b, name.get(), Py_EQ);
        if (equal != 0) {
          drop_error();
          return true;
        }
      }
      PyObject* callee = PyDict_GetItemWithError(space, name.get());  // borrowed
      if (callee == nullptr) {
        drop_error();
        continue;
      }
      if (!is_type(callee, types_.function)) continue;
      PyRef globals = attribute(callee, n.dunder_globals);
      if (globals.get() == space) add(attribute(callee, n.dunder_code).get());
    }
    for (Py_ssize_t i = 0; i < PyTuple_Size(consts.get()); ++i) {
      PyObject* constant = PyTuple_GetItem(consts.get(), i);
      if (is_type(constant, types_.code)) add(constant);
    }
  }
  drop_error();
  return false;
}

}  // namespace

PullSite current_pull_site() {
  auto* frame = reinterpret_cast<PyObject*>(PyEval_GetFrame());
  if (frame == nullptr) return {};
  const std::optional<long> offset = long_attribute(frame, names().f_lasti);
  if (!offset) return {};
  PyRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame))));
  return PullSite{frame, code.get(), *offset};
}

std::vector<bool> bound_by_running_code(std::span<PyObject* const> objects) {
  std::vector<bool> out(objects.size(), false);
  RunningFrames frames;
  if (!frames.read()) return out;
  const auto mark = [&](PyObject* value) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i] == value) out[i] = true;
    }
  };
  std::unordered_set<const void*> spaces;
  for (const RunningFrame& f : frames.all()) {
    if (f.function) {
      (void)for_each_variable(f, [&](PyObject*, PyObject* value) { mark(value); });
    } else if (spaces.insert(f.locals.get()).second && PyDict_Check(f.locals.get())) {
      Py_ssize_t at = 0;
      PyObject* name = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(f.locals.get(), &at, &name, &value)) mark(value);
    }
  }
  return out;
}

Holders holders_of(PyObject* object, std::span<const PullSite> pulled_at) {
  const Types* found = types();
  if (found == nullptr) return Holders::Others;
  return Search(*found, object).run(pulled_at);
}

}  // namespace zelk::bindings::python
