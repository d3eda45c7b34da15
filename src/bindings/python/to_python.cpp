/*
 * Turns engine values, query results, plans and snapshot metadata into plain Python objects. A
 * result goes row by row through zelk_value_to_py(), which makes the commonest scalars itself and
 * sends the rest to convert(), where leaf() makes whatever is not a list or map. The builders
 * share one ownership rule: they return a new reference, or null on failure, and set_item() and
 * append() consume the reference they are given, so calls nest without checks in between. Partly
 * built objects sit in PyRef and are dropped on an early return. The functions keep no state
 * between calls, and they call the Python API, so the interpreter lock must be held.
 */
#include "bindings/python/to_python.hpp"

#include <string>
#include <vector>

#include "bindings/python/errors.hpp"
#include "executor/value/result_nesting.hpp"
#include "store/types/spatial.hpp"

namespace zelk::bindings::python {

namespace {

using executor::ZelkValue;
using executor::PathIdList;

// Results nested deeper are refused; every road of the engine refuses them
// before its commit already, where rows are hydrated
// (executor/read/hydration.hpp).
constexpr std::size_t kMaxDepth = executor::kMaxResultNesting;

// The length is passed along, so text with embedded zero bytes is kept whole and the view needs no
// terminator. The bytes are decoded as UTF-8; invalid ones give null with a Python error set.
PyObject* str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Sets d[key] = value, consuming the value reference. False on failure.
bool set_item(PyObject* d, const char* key, PyObject* value) {
  // A null value means that the call which should have made it failed and has already set the
  // Python error, so the failure is only passed on.
  if (value == nullptr) return false;
  const int rc = PyDict_SetItemString(d, key, value);
  // The dict took a reference of its own, so this one is dropped whether or not the insert
  // succeeded.
  Py_DECREF(value);
  return rc == 0;
}

// Consumes the value reference as set_item() does, on failure too, and takes a null value as a
// failure already reported.
bool append(PyObject* list, PyObject* value) {
  if (value == nullptr) return false;
  const int rc = PyList_Append(list, value);
  Py_DECREF(value);
  return rc == 0;
}

PyObject* ids_list(const PathIdList& ids) {
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  bool ok = true;
  // The callback has no way to end the walk, so after a failure the remaining ids are passed over:
  // no further Python object is made while an error is pending.
  ids.for_each([&](std::uint64_t id) {
    if (ok) ok = append(list.get(), PyLong_FromUnsignedLongLong(id));
  });
  return ok ? list.release() : nullptr;
}

// The names are literals, so the returned view stays valid. An unlisted srid gives "unknown"
// instead of an error, and the dict still carries its number.
std::string_view crs_name(std::uint32_t srid) {
  switch (srid) {
    case store::kSridCartesian: return "cartesian";
    case store::kSridCartesian3d: return "cartesian-3D";
    case store::kSridWgs84: return "WGS-84-2D";
    case store::kSridWgs84_3d: return "WGS-84-3D";
    default: return "unknown";
  }
}

PyObject* point_to_py(const executor::ZelkPoint& p) {
  PyRef d(PyDict_New());
  if (!d) return nullptr;
  const bool geographic = p.srid == store::kSridWgs84 || p.srid == store::kSridWgs84_3d;
  if (!set_item(d.get(), "kind", str("point")) ||
      !set_item(d.get(), "srid", PyLong_FromUnsignedLong(p.srid)) ||
      !set_item(d.get(), "crs", str(crs_name(p.srid))) ||
      !set_item(d.get(), "x", PyFloat_FromDouble(p.x)) ||
      !set_item(d.get(), "y", PyFloat_FromDouble(p.y))) {
    return nullptr;
  }
  // A point without a third coordinate has no "z" key at all, rather than one holding None.
  if (p.z && !set_item(d.get(), "z", PyFloat_FromDouble(*p.z))) return nullptr;
  // Geographic points repeat their coordinates under geographic names: x as longitude, y as
  // latitude and z, if there is one, as height. A WGS-84 point with x = 12.5 and y = 41.9 thus has
  // longitude 12.5 and latitude 41.9 besides x and y.
  if (geographic) {
    if (!set_item(d.get(), "longitude", PyFloat_FromDouble(p.x)) ||
        !set_item(d.get(), "latitude", PyFloat_FromDouble(p.y))) {
      return nullptr;
    }
    if (p.z && !set_item(d.get(), "height", PyFloat_FromDouble(*p.z))) return nullptr;
  }
  return d.release();
}

PyObject* vector_to_py(const executor::ZelkVector& v) {
  PyRef d(PyDict_New());
  if (!d) return nullptr;
  if (!set_item(d.get(), "kind", str("vector")) ||
      !set_item(d.get(), "dimension", PyLong_FromSize_t(v.dimension)) ||
      !set_item(d.get(), "coordinateType", str(v.values.coordinate_type().name()))) {
    return nullptr;
  }
  PyRef values(PyList_New(0));
  if (!values) return nullptr;
  // The elements are stored in one of several types. Floating-point ones are widened to double and
  // the others to long long, so Python sees just float or int; "coordinateType" keeps the stored
  // type's name.
  bool ok = std::visit(
      [&](const auto& items) {
        for (const auto& x : items) {
          using T = std::decay_t<decltype(x)>;
          PyObject* item = nullptr;
          if constexpr (std::is_floating_point_v<T>) {
            item = PyFloat_FromDouble(static_cast<double>(x));
          } else {
            item = PyLong_FromLongLong(static_cast<long long>(x));
          }
          if (!append(values.get(), item)) return false;
        }
        return true;
      },
      v.values.storage());
  if (!ok) return nullptr;
  // release() hands the list over to set_item(), which drops it even when the insert fails;
  // keeping it in the PyRef as well would free it twice.
  if (!set_item(d.get(), "values", values.release())) return nullptr;
  return d.release();
}

PyObject* binary_to_py(const executor::ZelkBinary& b) {
  PyRef d(PyDict_New());
  if (!d) return nullptr;
  if (!set_item(d.get(), "kind", str("binary")) ||
      !set_item(d.get(), "length", PyLong_FromSize_t(b.len))) {
    return nullptr;
  }
  PyRef segments(PyList_New(0));
  if (!segments) return nullptr;
  // Each segment becomes a bytes object of its own, in order; they are not joined.
  for (const auto& segment : b.segments) {
    if (!append(segments.get(),
                PyBytes_FromStringAndSize(reinterpret_cast<const char*>(segment.data()),
                                          static_cast<Py_ssize_t>(segment.size())))) {
      return nullptr;
    }
  }
  if (!set_item(d.get(), "segments", segments.release())) return nullptr;
  return d.release();
}

// Any value but a list or a map.
PyObject* leaf(const ZelkValue& value) {
  using K = ZelkValue::Kind;
  switch (value.kind()) {
    case K::Null: Py_RETURN_NONE;
    case K::Bool: return PyBool_FromLong(value.as_bool() ? 1 : 0);
    case K::Int: return PyLong_FromLongLong(value.as_int());
    case K::Float: return PyFloat_FromDouble(value.as_float());
    case K::String: return str(value.as_string());
    case K::Binary: return binary_to_py(value.as_binary());
    // convert() handles these two kinds before it would call here. The break leads to the None at
    // the end.
    case K::List:
    case K::Map: break;  // convert()
    // Only the id is read from the value; labels and properties are set to empty containers.
    case K::Node: {
      PyRef d(PyDict_New());
      if (!d || !set_item(d.get(), "kind", str("node")) ||
          !set_item(d.get(), "id", PyLong_FromUnsignedLongLong(value.node_id())) ||
          !set_item(d.get(), "labels", PyList_New(0)) ||
          !set_item(d.get(), "properties", PyDict_New())) {
        return nullptr;
      }
      return d.release();
    }
    case K::Relationship: {
      PyRef d(PyDict_New());
      if (!d || !set_item(d.get(), "kind", str("relationship")) ||
          !set_item(d.get(), "id", PyLong_FromUnsignedLongLong(value.rel_id()))) {
        return nullptr;
      }
      return d.release();
    }
    case K::Path: {
      const auto& path = value.as_path();
      PyRef d(PyDict_New());
      if (!d || !set_item(d.get(), "kind", str("path")) ||
          !set_item(d.get(), "nodes", ids_list(path.nodes)) ||
          !set_item(d.get(), "rels", ids_list(path.rels))) {
        return nullptr;
      }
      return d.release();
    }
    case K::Date: return tagged_iso("date", value.as_date().display());
    case K::Time: return tagged_iso("time", value.as_time().display());
    case K::LocalTime: return tagged_iso("localtime", value.as_local_time().display());
    case K::DateTime: return tagged_iso("datetime", value.as_datetime().display());
    case K::LocalDateTime: return tagged_iso("localdatetime", value.as_local_datetime().display());
    case K::Duration: return tagged_iso("duration", value.as_duration().display());
    case K::Point: return point_to_py(value.as_point());
    case K::Vector: return vector_to_py(value.as_vector());
  }
  Py_RETURN_NONE;
}

// A value and all it holds, level by level with a heap stack, so that a
// value nested as deeply as kMaxDepth converts on any thread's stack. A list
// or map that several places of the value share becomes a new Python list
// or dict at each place, as Python code expects of a result it may change:
// a value built by doubling costs its unfolded size here (the engine's own
// walks cost its distinct parts).
PyObject* convert(const ZelkValue& root) {
  // A list or map being converted. `value` points into the root value, which must outlive the
  // call. `next` is moved on before the element is converted, so a finished element belongs at
  // next - 1.
  struct Level {
    const ZelkValue* value;
    PyRef out;
    std::size_t next = 0;  // the next element or entry to convert
  };
  std::vector<Level> levels;
  const ZelkValue* at = &root;
  // For [1, [2]]: the outer list is pushed, 1 goes into its slot 0, the inner list is pushed and 2
  // goes into its slot 0. The inner list is then full, is popped and goes into slot 1 of the outer
  // one, which is popped in turn and returned.
  for (;;) {
    PyRef made;
    if (at->is_list() || at->is_map()) {
      // levels.size() counts the containers open around this one. Were the limit 2, [[1]] would
      // pass and [[[1]]] would be refused at its third list, where two are open. An empty
      // container counts too.
      if (levels.size() >= kMaxDepth) {
        raise_zelk_error(database::ZelkError(database::ZelkErrorCode::Validation,
                                             executor::result_nesting_message()));
        return nullptr;
      }
      // The list is made at its full size with empty slots, which the loop below fills in order.
      // It must not reach Python code before that is done.
      PyRef out(at->is_list() ? PyList_New(static_cast<Py_ssize_t>(at->as_list().size())) : PyDict_New());
      if (!out) return nullptr;
      // `made` stays empty here, so the loop below stores nothing and goes to the first element;
      // an empty container is finished at once.
      levels.push_back({at, std::move(out)});
    } else {
      made = PyRef(leaf(*at));
      if (!made) return nullptr;
    }
    // Converted values go into the lists and dicts that hold them until one
    // has a next value to convert, or the root is done.
    for (;;) {
      if (levels.empty()) return made.release();
      Level& level = levels.back();
      const bool is_list = level.value->is_list();
      if (made) {
        if (is_list) {
          PyList_SetItem(level.out.get(), static_cast<Py_ssize_t>(level.next - 1), made.release());  // steals
        } else {
          PyRef key(str(level.value->as_map().entries()[level.next - 1].first));
          // Unlike PyList_SetItem, this takes its own reference, so the one in `made` is dropped
          // afterwards.
          if (!key || PyDict_SetItem(level.out.get(), key.get(), made.get()) != 0) return nullptr;
          made = PyRef();
        }
      }
      const std::size_t size = is_list ? level.value->as_list().size() : level.value->as_map().size();
      if (level.next < size) {
        at = is_list ? &level.value->as_list()[level.next] : &level.value->as_map().entries()[level.next].second;
        ++level.next;
        break;
      }
      // The finished container becomes the value to store one level up. It is moved out first,
      // since pop_back() destroys `level`.
      made = std::move(level.out);
      levels.pop_back();
    }
  }
}

}  // namespace

PyObject* zelk_value_to_py(const ZelkValue& value) {
  // The scalars most results hold are made at once, without the checks of
  // nested values.
  using K = ZelkValue::Kind;
  switch (value.kind()) {
    case K::Null: Py_RETURN_NONE;
    case K::Int: return PyLong_FromLongLong(value.as_int());
    case K::String: return str(value.as_string());
    default: return refuse_memory_error(convert(value));
  }
}

// Passes a made object through and leaves errors other than MemoryError as they are; a MemoryError
// is replaced by the engine's out-of-memory error. A null `out` must come with a Python error set,
// which PyErr_ExceptionMatches requires.
PyObject* refuse_memory_error(PyObject* out) {
  if (out != nullptr || !PyErr_ExceptionMatches(PyExc_MemoryError)) return out;
  PyErr_Clear();
  return raise_zelk_error(database::ZelkError::out_of_memory("statement"));
}

PyObject* tagged_iso(std::string_view kind, std::string_view iso) {
  PyRef d(PyDict_New());
  if (!d || !set_item(d.get(), "kind", str(kind)) || !set_item(d.get(), "iso", str(iso))) {
    return nullptr;
  }
  return d.release();
}

namespace {

// The dict of one plan node with an empty "children" list, which `children`
// borrows (the dict holds it).
PyObject* plan_node_shell(const compiler::plan_tree::PlanTreeNode& node, PyObject*& children) {
  PyRef d(PyDict_New());
  if (!d) return nullptr;
  if (!set_item(d.get(), "id", PyLong_FromUnsignedLongLong(node.op_index)) ||
      !set_item(d.get(), "operator", str(node.operator_name))) {
    return nullptr;
  }
  PyRef details(PyDict_New());
  if (!details) return nullptr;
  for (const auto& [key, text] : node.details) {
    if (!set_item(details.get(), key.c_str(), str(text))) return nullptr;
  }
  if (!set_item(d.get(), "details", details.release())) return nullptr;
  PyObject* estimate = nullptr;
  if (node.estimated_rows) {
    estimate = PyLong_FromUnsignedLongLong(*node.estimated_rows);
  } else {
    // set_item() drops one reference to whatever it is given, so None needs one of its own here.
    Py_INCREF(Py_None);
    estimate = Py_None;
  }
  if (!set_item(d.get(), "estimated_rows", estimate)) return nullptr;
  PyRef list(PyList_New(0));
  if (!list) return nullptr;
  // Taken before release() empties the PyRef. Once set_item() succeeds, the dict's reference keeps
  // the list alive, so the pointer is good only as long as the dict is, and only if this function
  // returns non-null.
  children = list.get();
  if (!set_item(d.get(), "children", list.release())) return nullptr;
  return d.release();
}

}  // namespace

PyObject* plan_tree_node_to_py(const compiler::plan_tree::PlanTreeNode& node) {
  // Depth first with an explicit stack: the plan of a long statement is a
  // deep tree. Each node's dict is appended to its parent's list when it is
  // made, so the root owns everything made so far.
  struct Pending {
    // Points into the plan tree itself, not into the stack, so it stays valid when the vector
    // grows.
    const compiler::plan_tree::PlanTreeNode* node;
    PyObject* children;  // borrowed from the node's dict
    std::size_t next = 0;
  };
  PyObject* children = nullptr;
  PyRef root(plan_node_shell(node, children));
  if (!root) return nullptr;
  std::vector<Pending> stack{{&node, children}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next == top.node->children.size()) {
      stack.pop_back();
      continue;
    }
    const compiler::plan_tree::PlanTreeNode& child = top.node->children[top.next++];
    PyObject* list = top.children;
    // The parent's list now holds the sole reference to the child's dict, and through it the list
    // that `children` was just set to. For a root with children A and B, where A has a child C,
    // the dicts are made in the order A, C, B, and siblings keep their order.
    if (!append(list, plan_node_shell(child, children))) return nullptr;
    // This may move the stack's storage, so `top` must not be used after it.
    stack.push_back({&child, children});
  }
  return root.release();
}

PyObject* query_plan_to_py(const database::QueryPlan& plan) {
  PyRef d(PyDict_New());
  if (!d || !set_item(d.get(), "query", str(plan.query)) ||
      !set_item(d.get(), "shape", str(plan.mutating ? "mutating" : "readOnly"))) {
    return nullptr;
  }
  PyRef columns(PyList_New(0));
  if (!columns) return nullptr;
  for (const auto& name : plan.result_columns) {
    if (!append(columns.get(), str(name))) return nullptr;
  }
  // A null from plan_tree_node_to_py() needs no check of its own: set_item() reports it as a
  // failure.
  if (!set_item(d.get(), "result_columns", columns.release()) ||
      !set_item(d.get(), "tree", plan_tree_node_to_py(plan.tree))) {
    return nullptr;
  }
  return d.release();
}

// Each row becomes a dict keyed by column name. If a name occurs twice, the later value wins:
// columns a, a with the row 1, 2 give {"a": 2}, while "columns" still lists both.
PyObject* result_to_py(const std::vector<std::string>& columns,
                       const std::vector<std::vector<ZelkValue>>& rows) {
  PyRef result(PyDict_New());
  if (!result) return nullptr;
  // The name objects are made once and serve as keys in every row's dict, instead of being decoded
  // again for each row.
  std::vector<PyRef> names;
  names.reserve(columns.size());
  PyRef column_list(PyList_New(static_cast<Py_ssize_t>(columns.size())));
  if (!column_list) return nullptr;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    PyRef name(str(columns[i]));
    if (!name) return nullptr;
    // PyList_SetItem takes over one reference, and `names` keeps the other for the rows.
    Py_INCREF(name.get());
    PyList_SetItem(column_list.get(), static_cast<Py_ssize_t>(i), name.get());  // steals
    names.push_back(std::move(name));
  }
  if (!set_item(result.get(), "columns", column_list.release())) return nullptr;
  PyRef row_list(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!row_list) return nullptr;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    PyRef row(PyDict_New());
    if (!row) return nullptr;
    const auto& values = rows[r];
    // Stops at the shorter of the two: values beyond the last column are left out, and a short row
    // lacks the keys of its missing columns.
    for (std::size_t i = 0; i < values.size() && i < names.size(); ++i) {
      PyRef v(zelk_value_to_py(values[i]));
      if (!v || PyDict_SetItem(row.get(), names[i].get(), v.get()) != 0) return nullptr;
    }
    PyList_SetItem(row_list.get(), static_cast<Py_ssize_t>(r), row.release());  // steals
  }
  if (!set_item(result.get(), "rows", row_list.release())) return nullptr;
  return result.release();
}

PyObject* snapshot_meta_to_py(const store::SnapshotMeta& meta) {
  PyRef d(PyDict_New());
  if (!d || !set_item(d.get(), "formatVersion", PyLong_FromUnsignedLong(meta.format_version)) ||
      !set_item(d.get(), "nodeCount", PyLong_FromUnsignedLongLong(meta.node_count)) ||
      !set_item(d.get(), "relationshipCount",
                PyLong_FromUnsignedLongLong(meta.relationship_count))) {
    return nullptr;
  }
  // The "walLsn" key is present in either case, with None when the snapshot has no lsn.
  PyObject* lsn = nullptr;
  if (meta.lsn) {
    lsn = PyLong_FromUnsignedLongLong(*meta.lsn);
  } else {
    Py_INCREF(Py_None);
    lsn = Py_None;
  }
  if (!set_item(d.get(), "walLsn", lsn)) return nullptr;
  return d.release();
}

}  // namespace zelk::bindings::python
