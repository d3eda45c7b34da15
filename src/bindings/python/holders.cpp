#include "bindings/python/holders.hpp"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bindings/python/gil.hpp"

namespace zelk::bindings::python {

namespace {

// co_flags: the code of a function, whose variables live in the frame's
// slots rather than in a namespace.
constexpr long kFunctionCode = 0x0001;
// Bounds on one search: frames walked, objects on the holder chains, and
// rounds of the collector's search (each a pass over every tracked object).
// A search that reaches one counts the object as held by others.
constexpr std::size_t kMaxFrames = std::size_t{1} << 16;
constexpr std::size_t kMaxHolders = 4096;
constexpr int kMaxRounds = 64;
// Code objects looked at to tell whether another thread's code reads a name.
constexpr std::size_t kMaxCodes = 1024;

// What the search calls, looked up once and kept for the process. Made
// without a guard: an import may let another thread in, which then makes
// (and keeps) a copy of its own.
struct Tools {
  PyObject* get_referrers = nullptr;
  PyObject* get_referents = nullptr;
  PyObject* current_frames = nullptr;
  PyObject* get_instructions = nullptr;
  PyObject* generator = nullptr;
  PyObject* coroutine = nullptr;
  PyObject* async_generator = nullptr;
  PyObject* function = nullptr;
  PyObject* code = nullptr;
  PyObject* get_trace = nullptr;
  PyObject* get_profile = nullptr;
};

// Drops the error a step of the search ended with. Python code the search
// runs may have run a signal handler meanwhile: a KeyboardInterrupt it
// raised is handed back to the interpreter, to be raised at the next check
// for signals (the wait's), rather than lost.
void drop_error() {
  if (PyErr_Occurred() == nullptr) return;
  const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
  PyErr_Clear();
  if (interrupted) PyErr_SetInterrupt();
}

// An import runs code written in Python, which may let other threads in:
// parked at the interpreter's exit as every call of Python code the search
// makes (the module's load looks these up; a search does only when that
// failed).
PyObject* attribute_of(const char* module, const char* name) {
  PyRef found(parked_at_exit([&] { return PyImport_ImportModule(module); }));
  return found ? PyObject_GetAttrString(found.get(), name) : nullptr;
}

const Tools* tools() {
  static const Tools* made = nullptr;
  if (made != nullptr) return made;
  const Tools looked_up{
      attribute_of("gc", "get_referrers"),    attribute_of("gc", "get_referents"),
      attribute_of("sys", "_current_frames"), attribute_of("dis", "get_instructions"),
      attribute_of("types", "GeneratorType"), attribute_of("types", "CoroutineType"),
      attribute_of("types", "AsyncGeneratorType"), attribute_of("types", "FunctionType"),
      attribute_of("types", "CodeType"),          attribute_of("sys", "gettrace"),
      attribute_of("sys", "getprofile"),
  };
  const PyObject* all[] = {looked_up.get_referrers,  looked_up.get_referents, looked_up.current_frames,
                           looked_up.get_instructions, looked_up.generator,   looked_up.coroutine,
                           looked_up.async_generator,  looked_up.function,    looked_up.code,
                           looked_up.get_trace,        looked_up.get_profile};
  if (std::ranges::any_of(all, [](const PyObject* o) { return o == nullptr; })) {
    drop_error();
    for (const PyObject* o : all) Py_XDECREF(const_cast<PyObject*>(o));
    return nullptr;
  }
  made = new Tools(looked_up);
  return made;
}

}  // namespace

void load_holder_tools() { (void)tools(); }

namespace {

// Attribute names, interned once.
struct Names {
  PyObject* f_back = PyUnicode_InternFromString("f_back");
  PyObject* f_globals = PyUnicode_InternFromString("f_globals");
  PyObject* f_locals = PyUnicode_InternFromString("f_locals");
  PyObject* f_lasti = PyUnicode_InternFromString("f_lasti");
  PyObject* co_flags = PyUnicode_InternFromString("co_flags");
  PyObject* co_cellvars = PyUnicode_InternFromString("co_cellvars");
  PyObject* co_freevars = PyUnicode_InternFromString("co_freevars");
  PyObject* co_names = PyUnicode_InternFromString("co_names");
  PyObject* co_consts = PyUnicode_InternFromString("co_consts");
  PyObject* dunder_code = PyUnicode_InternFromString("__code__");
  PyObject* dunder_globals = PyUnicode_InternFromString("__globals__");
  PyObject* gi_frame = PyUnicode_InternFromString("gi_frame");
  PyObject* cr_frame = PyUnicode_InternFromString("cr_frame");
  PyObject* ag_frame = PyUnicode_InternFromString("ag_frame");
  PyObject* offset = PyUnicode_InternFromString("offset");
  PyObject* opname = PyUnicode_InternFromString("opname");
  PyObject* argval = PyUnicode_InternFromString("argval");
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

using Counts = std::unordered_map<const void*, long>;

long count_of(const Counts& counts, const void* object) {
  auto found = counts.find(object);
  return found == counts.end() ? 0 : found->second;
}

// One question: who holds `object`.
class Search {
 public:
  explicit Search(const Tools& tools) : tools_(tools) {}
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;
  ~Search();

  Holders run(PyObject* object, std::span<const PullSite> pulled_at);

 private:
  bool read_frames();
  long running_loops(std::span<const PullSite> pulled_at);
  bool loop_runs(PyObject* code, long start, long now);
  bool read_variables();
  void tally(const RunningFrame& frame, PyObject* name, PyObject* value);
  bool find_holders(PyObject* object, long loops);
  bool runs_on_this_thread(PyObject* holder);
  bool read_by_other_threads(PyObject* space);
  bool reads_name(PyObject* space, PyObject* code, const std::vector<PyObject*>& bound);
  void add_member(PyObject* holder);
  bool count_references(PyObject* holder, Counts& counts);
  bool count_running_functions(Counts& running);
  Holders verdict(PyObject* object, long loops);

  const Tools& tools_;
  std::vector<RunningFrame> frames_;
  std::unordered_set<const void*> frame_set_;
  // Dictionaries holding copies of running functions' variables.
  std::unordered_set<const void*> copies_;
  // Namespaces the running code reads its names from.
  std::unordered_set<const void*> namespaces_;
  // The code running on other threads, by the namespace it reads names
  // from.
  std::optional<std::unordered_map<const void*, std::vector<PyRef>>> others_;
  // Other threads run too many frames to look at: every namespace counts as
  // read by them.
  bool others_unbounded_ = false;
  // Per object: the names of running functions bound to it, and those whose
  // cell holds it.
  Counts in_slots_;
  Counts in_cells_;
  // The object and the holders found, each held once here.
  std::vector<PyRef> members_;
  std::unordered_map<const void*, std::size_t> member_index_;
  // Copies and namespaces of the running code that hold members (each held
  // through frames_).
  std::vector<PyObject*> roots_;
  bool collector_paused_ = false;
  // A trace or profile function of Python code runs on this thread: the
  // interpreter copies a frame's variables for it and may copy them back
  // after, so the copies are left as they are.
  bool traced_ = true;
};

Search::~Search() {
  // A copy of a function's variables that nothing but its frame refers to
  // is emptied, so that it keeps nothing alive: the interpreter copies them
  // afresh whenever they are asked for.
  for (const RunningFrame& f : frames_) {
    PyObject* copy = f.locals.get();
    if (!traced_ && f.function && copy != nullptr && PyDict_CheckExact(copy) && Py_REFCNT(copy) == 2) {
      PyDict_Clear(copy);
    }
  }
  members_.clear();
  frames_.clear();
  if (collector_paused_) PyGC_Enable();
}

Holders Search::run(PyObject* object, std::span<const PullSite> pulled_at) {
  // First what may run Python code (copying a function's variables may free
  // what the copy held before; the loops are read with `dis`, which may let
  // other threads run): it reads the calling thread's frames only, which
  // nothing changes meanwhile.
  if (!read_frames()) return Holders::Others;
  const long loops = running_loops(pulled_at);
  // From here on no Python code runs and no collection, so no other thread
  // runs either: every count is read at one instant.
  collector_paused_ = PyGC_Disable() == 1;
  add_member(object);
  if (Py_REFCNT(object) == 2) return Holders::Gone;  // the caller's and ours
  if (!read_variables() || !find_holders(object, loops)) return Holders::Others;
  return verdict(object, loops);
}

bool Search::read_frames() {
  const Names& n = names();
  PyRef trace(parked_at_exit([&] { return PyObject_CallObject(tools_.get_trace, nullptr); }));
  PyRef profile(parked_at_exit([&] { return PyObject_CallObject(tools_.get_profile, nullptr); }));
  traced_ = !trace || !profile || trace.get() != Py_None || profile.get() != Py_None;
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
      if (PyDict_CheckExact(f.locals.get())) copies_.insert(f.locals.get());
    } else {
      namespaces_.insert(f.locals.get());
    }
    namespaces_.insert(f.globals.get());
    frame_set_.insert(frame.get());
    PyRef back = attribute(frame.get(), n.f_back);
    f.frame = std::move(frame);
    frames_.push_back(std::move(f));
    frame = std::move(back);
  }
  return true;
}

long Search::running_loops(std::span<const PullSite> pulled_at) {
  long loops = 0;
  std::vector<PullSite> seen;
  for (const PullSite& site : pulled_at) {
    if (std::ranges::find(seen, site) != seen.end()) continue;
    seen.push_back(site);
    auto frame = std::ranges::find_if(frames_, [&](const RunningFrame& f) {
      return f.frame.get() == site.frame && f.code.get() == site.code;
    });
    if (frame != frames_.end() && loop_runs(frame->code.get(), site.offset, frame->offset)) ++loops;
  }
  return loops;
}

// Whether the instruction at `start` of `code` is a loop's FOR_ITER and a
// frame that runs the instruction at `now` is inside that loop, its
// iterator still on the value stack (between the FOR_ITER and the loop's
// exit).
bool Search::loop_runs(PyObject* code, long start, long now) {
  if (now <= start) return false;
  const Names& n = names();
  PyRef instructions(
      parked_at_exit([&] { return PyObject_CallFunctionObjArgs(tools_.get_instructions, code, nullptr); }));
  PyRef each(instructions ? PyObject_GetIter(instructions.get()) : nullptr);
  bool runs = false;
  while (each) {
    PyRef instruction(parked_at_exit([&] { return PyIter_Next(each.get()); }));
    if (!instruction) break;
    const std::optional<long> at = long_attribute(instruction.get(), n.offset);
    if (!at || *at > start) break;
    if (*at < start) continue;
    PyRef opname = attribute(instruction.get(), n.opname);
    if (opname && PyUnicode_CompareWithASCIIString(opname.get(), "FOR_ITER") == 0) {
      const std::optional<long> exit = long_attribute(instruction.get(), n.argval);
      runs = exit && now < *exit;
    }
    break;
  }
  // A generator let go before its end is closed, which runs its code.
  PyObject* iterator = each.release();
  PyObject* generator = instructions.release();
  parked_at_exit([&] {
    Py_XDECREF(iterator);
    Py_XDECREF(generator);
  });
  drop_error();
  return runs;
}

bool Search::read_variables() {
  for (const RunningFrame& f : frames_) {
    if (!f.function) continue;
    if (PyDict_CheckExact(f.locals.get())) {
      Py_ssize_t at = 0;
      PyObject* name = nullptr;
      PyObject* value = nullptr;
      while (PyDict_Next(f.locals.get(), &at, &name, &value)) tally(f, name, value);
      continue;
    }
    // A live view of the variables: read through, it holds none of them
    // (the values stay held by the frame once the list of items goes).
    PyRef items(parked_at_exit([&] { return PyMapping_Items(f.locals.get()); }));
    if (!items || !PyList_Check(items.get())) {
      drop_error();
      return false;
    }
    const Py_ssize_t size = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* item = PyList_GetItem(items.get(), i);
      if (PyTuple_Check(item) && PyTuple_Size(item) == 2) {
        tally(f, PyTuple_GetItem(item, 0), PyTuple_GetItem(item, 1));
      }
    }
  }
  return true;
}

void Search::tally(const RunningFrame& frame, PyObject* name, PyObject* value) {
  if (names_one_of(frame.cellvars.get(), name) || names_one_of(frame.freevars.get(), name)) {
    ++in_cells_[value];
  } else {
    ++in_slots_[value];
  }
}

void Search::add_member(PyObject* holder) {
  member_index_.emplace(holder, members_.size());
  members_.push_back(PyRef::borrow(holder));
}

// Breadth first: the holders of the last round's members, found in one
// pass of the collector, become members in turn, but for the copies and
// namespaces of the running code (roots) and the generators running on
// this thread (whose variables and loops are counted with its frames).
bool Search::find_holders(PyObject* object, long loops) {
  std::vector<PyObject*> frontier{object};
  for (int round = 0; !frontier.empty(); ++round) {
    if (round == kMaxRounds) return false;
    PyRef args(PyTuple_New(static_cast<Py_ssize_t>(frontier.size())));
    if (!args) break;
    for (std::size_t i = 0; i < frontier.size(); ++i) {
      Py_INCREF(frontier[i]);
      PyTuple_SetItem(args.get(), static_cast<Py_ssize_t>(i), frontier[i]);  // steals
    }
    PyRef found(parked_at_exit([&] { return PyObject_Call(tools_.get_referrers, args.get(), nullptr); }));
    args = PyRef();
    if (!found || !PyList_Check(found.get())) break;
    std::vector<PyObject*> next;
    const Py_ssize_t size = PyList_Size(found.get());
    for (Py_ssize_t i = 0; i < size; ++i) {
      PyObject* holder = PyList_GetItem(found.get(), i);
      if (member_index_.contains(holder)) continue;
      if (copies_.contains(holder) || namespaces_.contains(holder)) {
        if (!copies_.contains(holder) && read_by_other_threads(holder)) return false;
        if (std::ranges::find(roots_, holder) == roots_.end()) roots_.push_back(holder);
        continue;
      }
      if (runs_on_this_thread(holder)) continue;
      if (members_.size() == kMaxHolders) return false;
      add_member(holder);
      next.push_back(holder);
    }
    found = PyRef();
    if (round == 0) {
      // Every holder of the object the collector knows is found now: more
      // references than those and the running code's (its variables, at
      // most `loops` on the value stack) are held elsewhere.
      Counts seen;
      for (const PyRef& member : members_) {
        if (!count_references(member.get(), seen)) return false;
      }
      for (PyObject* root : roots_) {
        if (!count_references(root, seen)) return false;
      }
      const long unseen = Py_REFCNT(object) - 2 - count_of(seen, object) - count_of(in_slots_, object);
      if (unseen > loops) return false;
    }
    frontier = std::move(next);
  }
  drop_error();
  return frontier.empty();
}

bool Search::runs_on_this_thread(PyObject* holder) {
  const Names& n = names();
  auto* type = reinterpret_cast<PyObject*>(Py_TYPE(holder));
  PyObject* frame_name = type == tools_.generator         ? n.gi_frame
                         : type == tools_.coroutine       ? n.cr_frame
                         : type == tools_.async_generator ? n.ag_frame
                                                          : nullptr;
  if (frame_name == nullptr) return false;
  PyRef frame = attribute(holder, frame_name);
  return frame && frame_set_.contains(frame.get());
}

// Whether code running on another thread may read, from the namespace
// `space`, a name bound there to a member: the code of a frame running in
// that namespace, a function or lambda defined in that code, or a function
// of that namespace such code calls by name (as far as kMaxCodes), names
// it. (Other threads' frames are walked once per search.)
bool Search::read_by_other_threads(PyObject* space) {
  const Names& n = names();
  if (!others_) {
    others_.emplace();
    PyRef by_thread(parked_at_exit([&] { return PyObject_CallObject(tools_.current_frames, nullptr); }));
    if (!by_thread || !PyDict_Check(by_thread.get())) {
      drop_error();
      others_unbounded_ = true;  // cannot tell: shared
      return true;
    }
    const unsigned long me = PyThread_get_thread_ident();
    std::size_t walked = 0;
    Py_ssize_t at = 0;
    PyObject* id = nullptr;
    PyObject* top = nullptr;
    while (!others_unbounded_ && PyDict_Next(by_thread.get(), &at, &id, &top)) {
      if (PyLong_AsUnsignedLong(id) == me) continue;
      PyRef frame = PyRef::borrow(top);
      while (frame && frame.get() != Py_None) {
        if (++walked > kMaxFrames) others_unbounded_ = true;
        if (others_unbounded_) break;
        PyRef globals = attribute(frame.get(), n.f_globals);
        PyRef code(reinterpret_cast<PyObject*>(PyFrame_GetCode(reinterpret_cast<PyFrameObject*>(frame.get()))));
        if (globals) (*others_)[globals.get()].push_back(std::move(code));
        frame = attribute(frame.get(), n.f_back);
      }
    }
    drop_error();
  }
  if (others_unbounded_ || !PyDict_Check(space)) return true;
  auto running = others_->find(space);
  if (running == others_->end()) return false;
  std::vector<PyObject*> bound;  // the names bound to members
  Py_ssize_t at = 0;
  PyObject* name = nullptr;
  PyObject* value = nullptr;
  while (PyDict_Next(space, &at, &name, &value)) {
    if (member_index_.contains(value)) bound.push_back(name);
  }
  return std::ranges::any_of(running->second,
                             [&](const PyRef& code) { return reads_name(space, code.get(), bound); });
}

bool Search::reads_name(PyObject* space, PyObject* code, const std::vector<PyObject*>& bound) {
  const Names& n = names();
  std::vector<PyRef> codes;
  std::unordered_set<const void*> seen;
  codes.push_back(PyRef::borrow(code));
  seen.insert(code);
  for (std::size_t next = 0; next < codes.size(); ++next) {
    if (next == kMaxCodes) return true;
    PyRef read = attribute(codes[next].get(), n.co_names);
    PyRef consts = attribute(codes[next].get(), n.co_consts);
    if (!read || !consts || !PyTuple_Check(read.get()) || !PyTuple_Check(consts.get())) return true;
    auto follow = [&](PyObject* nested) {
      if (nested != nullptr && seen.insert(nested).second) codes.push_back(PyRef::borrow(nested));
    };
    for (Py_ssize_t i = 0; i < PyTuple_Size(read.get()); ++i) {
      PyObject* name = PyTuple_GetItem(read.get(), i);
      if (std::ranges::any_of(bound, [&](PyObject* b) { return PyObject_RichCompareBool(b, name, Py_EQ) == 1; })) {
        return true;
      }
      PyObject* callee = PyDict_GetItemWithError(space, name);  // borrowed
      if (callee == nullptr || reinterpret_cast<PyObject*>(Py_TYPE(callee)) != tools_.function) continue;
      PyRef globals = attribute(callee, n.dunder_globals);
      if (globals.get() == space) follow(attribute(callee, n.dunder_code).get());
    }
    for (Py_ssize_t i = 0; i < PyTuple_Size(consts.get()); ++i) {
      PyObject* constant = PyTuple_GetItem(consts.get(), i);
      if (reinterpret_cast<PyObject*>(Py_TYPE(constant)) == tools_.code) follow(constant);
    }
  }
  drop_error();
  return false;
}

bool Search::count_references(PyObject* holder, Counts& counts) {
  PyRef referents(
      parked_at_exit([&] { return PyObject_CallFunctionObjArgs(tools_.get_referents, holder, nullptr); }));
  if (!referents || !PyList_Check(referents.get())) {
    drop_error();
    return false;
  }
  const Py_ssize_t size = PyList_Size(referents.get());
  for (Py_ssize_t i = 0; i < size; ++i) {
    PyObject* referent = PyList_GetItem(referents.get(), i);
    if (member_index_.contains(referent)) ++counts[referent];
  }
  return true;
}

// A running function's frame holds its function object, which no frame
// shows: per member function, the calling thread's frames running it. A
// function is told by its code; when other functions share that code (one
// closure made many times), which one a frame runs cannot be told, and none
// is counted.
bool Search::count_running_functions(Counts& running) {
  Counts frames_by_code;
  for (const RunningFrame& f : frames_) {
    if (f.function) ++frames_by_code[f.code.get()];
  }
  for (const PyRef& member : members_) {
    if (reinterpret_cast<PyObject*>(Py_TYPE(member.get())) != tools_.function) continue;
    PyRef code = attribute(member.get(), names().dunder_code);
    const long frames = code ? count_of(frames_by_code, code.get()) : 0;
    if (frames == 0) continue;
    PyRef sharing(
        parked_at_exit([&] { return PyObject_CallFunctionObjArgs(tools_.get_referrers, code.get(), nullptr); }));
    if (!sharing || !PyList_Check(sharing.get())) {
      drop_error();
      return false;
    }
    long functions = 0;
    for (Py_ssize_t i = 0; i < PyList_Size(sharing.get()); ++i) {
      if (reinterpret_cast<PyObject*>(Py_TYPE(PyList_GetItem(sharing.get(), i))) == tools_.function) ++functions;
    }
    if (functions == 1) running[member.get()] += frames;
  }
  return true;
}

// Sums every member's references against those accounted for: from members,
// from roots, from the running functions' variables (directly, and through
// the cells that hold members), from their frames (the functions they run)
// and from the running loops. The sum is exact (each reference counted is
// one the member has); any left over is held elsewhere.
Holders Search::verdict(PyObject* object, long loops) {
  Counts from_members;
  Counts from_roots;
  for (const PyRef& member : members_) {
    if (!count_references(member.get(), from_members)) return Holders::Others;
  }
  for (PyObject* root : roots_) {
    if (!count_references(root, from_roots)) return Holders::Others;
  }
  Counts running;
  if (!count_running_functions(running)) return Holders::Others;
  long unaccounted = -loops;
  long own = loops;
  for (const PyRef& member : members_) {
    const void* m = member.get();
    const long held = Py_REFCNT(member.get()) - 1 - (m == object ? 1 : 0);
    const long frames = count_of(in_slots_, m) + count_of(running, m);
    unaccounted += held - count_of(from_members, m) - count_of(from_roots, m) - frames;
    own += count_of(from_roots, m) + frames;
  }
  for (const auto& [content, cells] : in_cells_) {
    if (!member_index_.contains(content)) continue;
    unaccounted -= cells;
    own += cells;
  }
  if (unaccounted != 0) return Holders::Others;
  return own > 0 ? Holders::CallerAlone : Holders::Cycle;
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

Holders holders_of(PyObject* object, std::span<const PullSite> pulled_at) {
  const Tools* found = tools();
  if (found == nullptr) return Holders::Others;
  return Search(*found).run(object, pulled_at);
}

bool only_thread_running_python() {
  const Tools* found = tools();
  if (found == nullptr) return false;
  PyRef by_thread(parked_at_exit([&] { return PyObject_CallObject(found->current_frames, nullptr); }));
  if (!by_thread || !PyDict_Check(by_thread.get())) {
    drop_error();
    return false;
  }
  return PyDict_Size(by_thread.get()) == 1;
}

}  // namespace zelk::bindings::python
