#include "bindings/python/bytecode.hpp"

#include <array>
#include <cstdint>

#include "bindings/python/gil.hpp"

namespace zelk::bindings::python {

namespace {

constexpr int kNoOpcode = -1;

// The opcode numbers read, looked up once for the process.
struct Opcodes {
  int extended_arg = kNoOpcode;
  int for_iter = kNoOpcode;
  int for_iter_caches = 0;
  // Loads, stores and deletes of a global or module-level name: the
  // instruction's argument indexes co_names, shifted right by `shift`.
  struct NameOp {
    int opcode = kNoOpcode;
    int shift = 0;
  };
  std::array<NameOp, 7> name_ops{};
};

constexpr std::array<std::pair<const char*, int>, 7> kNameOps{{
    {"LOAD_GLOBAL", 1},  // its lowest bit says whether a NULL is pushed too
    {"LOAD_NAME", 0},
    {"STORE_GLOBAL", 0},
    {"STORE_NAME", 0},
    {"DELETE_GLOBAL", 0},
    {"DELETE_NAME", 0},
    {"LOAD_FROM_DICT_OR_GLOBALS", 0},  // class bodies, from 3.12 on
}};

std::optional<int> int_of(PyObject* value) {
  if (value == nullptr || !PyLong_Check(value)) return std::nullopt;
  const long out = PyLong_AsLong(value);
  if (out == -1 && PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<int>(out);
}

// Reads the opcode numbers off the `opcode` module; null when it lacks one.
const Opcodes* read_opcodes() {
  PyRef module(parked_at_exit([] { return PyImport_ImportModule("opcode"); }));
  if (!module) return nullptr;
  PyRef opmap(PyObject_GetAttrString(module.get(), "opmap"));
  PyRef extended(PyObject_GetAttrString(module.get(), "EXTENDED_ARG"));
  PyRef caches(PyObject_GetAttrString(module.get(), "_inline_cache_entries"));
  if (!opmap || !PyDict_Check(opmap.get()) || !extended || !caches) return nullptr;
  Opcodes out;
  const auto number = [&](const char* name) {
    return int_of(PyDict_GetItemString(opmap.get(), name)).value_or(kNoOpcode);
  };
  out.extended_arg = int_of(extended.get()).value_or(kNoOpcode);
  out.for_iter = number("FOR_ITER");
  if (out.extended_arg == kNoOpcode || out.for_iter == kNoOpcode) return nullptr;
  // The cache entries after an instruction: a list by opcode number, or
  // (from 3.13 on) a dictionary by name.
  PyRef entries(PyDict_Check(caches.get())
                    ? PyRef::borrow(PyDict_GetItemString(caches.get(), "FOR_ITER")).release()
                    : PySequence_GetItem(caches.get(), out.for_iter));
  if (PyDict_Check(caches.get()) && !entries) {
    out.for_iter_caches = 0;  // none listed: none
  } else {
    const std::optional<int> count = int_of(entries.get());
    if (!count) return nullptr;
    out.for_iter_caches = *count;
  }
  for (std::size_t i = 0; i < kNameOps.size(); ++i) {
    out.name_ops[i] = Opcodes::NameOp{number(kNameOps[i].first), kNameOps[i].second};
  }
  if (out.name_ops[0].opcode == kNoOpcode || out.name_ops[1].opcode == kNoOpcode) return nullptr;
  return new Opcodes(out);
}

// Looked up once. An import may let another thread in, which then reads
// them too; both find the same numbers, and one copy is kept.
const Opcodes* opcodes() {
  static const Opcodes* known = nullptr;
  static bool failed = false;
  if (known != nullptr || failed) return known;
  if (interpreter_finalizing()) return nullptr;
  const Opcodes* read = read_opcodes();
  if (PyErr_Occurred() != nullptr) {
    const bool interrupted = PyErr_ExceptionMatches(PyExc_KeyboardInterrupt) != 0;
    PyErr_Clear();
    // A signal handler's exception is the wait's to raise, at its next check.
    if (interrupted) PyErr_SetInterrupt();
  }
  if (known != nullptr) {
    delete read;
    return known;
  }
  if (read == nullptr) {
    failed = true;
    return nullptr;
  }
  known = read;
  return known;
}

// The instructions of `code` (its co_code, as the interpreter gives it to
// Python: without the adaptive forms).
class Instructions {
 public:
  explicit Instructions(PyObject* code) {
    PyRef bytes(PyObject_GetAttrString(code, "co_code"));
    if (!bytes || !PyBytes_Check(bytes.get())) {
      PyErr_Clear();
      return;
    }
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) {
      PyErr_Clear();
      return;
    }
    bytes_ = std::move(bytes);
    data_ = reinterpret_cast<const std::uint8_t*>(data);
    size_ = static_cast<long>(size) & ~1L;
  }

  bool readable() const { return data_ != nullptr; }

  // Calls each(offset, opcode, argument) for every instruction, the
  // argument with its EXTENDED_ARG prefixes; stops when each returns false.
  template <class F>
  void for_each(const Opcodes& ops, F&& each) const {
    std::uint32_t extended = 0;
    for (long at = 0; at < size_; at += 2) {
      const int opcode = data_[at];
      const std::uint32_t arg = extended | data_[at + 1];
      if (opcode == ops.extended_arg) {
        extended = arg << 8;
        continue;
      }
      extended = 0;
      if (!each(at, opcode, arg)) return;
    }
  }

 private:
  PyRef bytes_;
  const std::uint8_t* data_ = nullptr;
  long size_ = 0;
};

}  // namespace

bool opcodes_known() { return opcodes() != nullptr; }

std::optional<std::vector<PyRef>> global_names(PyObject* code) {
  const Opcodes* ops = opcodes();
  if (ops == nullptr) return std::nullopt;
  const Instructions instructions(code);
  PyRef names(PyObject_GetAttrString(code, "co_names"));
  if (!instructions.readable() || !names || !PyTuple_Check(names.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  const Py_ssize_t count = PyTuple_Size(names.get());
  std::vector<bool> loaded(static_cast<std::size_t>(count), false);
  bool unreadable = false;
  instructions.for_each(*ops, [&](long, int opcode, std::uint32_t arg) {
    for (const Opcodes::NameOp& op : ops->name_ops) {
      if (op.opcode != opcode) continue;
      const std::uint32_t index = arg >> op.shift;
      if (index >= static_cast<std::uint32_t>(count)) {
        unreadable = true;
        return false;
      }
      loaded[index] = true;
    }
    return true;
  });
  if (unreadable) return std::nullopt;
  std::vector<PyRef> out;
  for (Py_ssize_t i = 0; i < count; ++i) {
    if (loaded[static_cast<std::size_t>(i)]) out.push_back(PyRef::borrow(PyTuple_GetItem(names.get(), i)));
  }
  return out;
}

std::optional<long> loop_end(PyObject* code, long offset) {
  const Opcodes* ops = opcodes();
  if (ops == nullptr || offset < 0) return std::nullopt;
  const Instructions instructions(code);
  if (!instructions.readable()) return std::nullopt;
  std::optional<long> end;
  instructions.for_each(*ops, [&](long at, int opcode, std::uint32_t arg) {
    if (at < offset) return true;
    // A forward jump over the loop, counted from after the instruction and
    // its cache entries.
    if (at == offset && opcode == ops->for_iter) {
      end = at + 2 + 2L * ops->for_iter_caches + 2L * static_cast<long>(arg);
    }
    return false;
  });
  return end;
}

}  // namespace zelk::bindings::python
