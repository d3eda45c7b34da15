// save_snapshot and load_snapshot: the destination or source of a snapshot
// (bytes, base64 text, a file-like object or a path), its options, and the
// engine work with the interpreter lock released.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bindings/python/args.hpp"
#include "bindings/python/database_type.hpp"
#include "bindings/python/gil.hpp"
#include "bindings/python/open_options.hpp"
#include "bindings/python/to_python.hpp"
#include "bindings/python/writer_lock_wait.hpp"
#include "executor/eval/builtins/bytes/byte_text.hpp"
#include "snapshot/codec.hpp"
#include "snapshot/options_json.hpp"
#include "util/option_names.hpp"

namespace zelk::bindings::python {

namespace {

// obj.name as a new reference; nullptr without an exception when the
// attribute is missing, nullptr with one when the lookup failed otherwise.
PyRef attribute(PyObject* obj, const char* name) {
  PyRef value(PyObject_GetAttrString(obj, name));
  if (!value && PyErr_ExceptionMatches(PyExc_AttributeError)) PyErr_Clear();
  return value;
}

PyRef call_module(const char* module, const char* function, PyObject* arg) {
  PyRef mod(PyImport_ImportModule(module));
  if (!mod) return PyRef();
  PyRef fn(PyObject_GetAttrString(mod.get(), function));
  if (!fn) return PyRef();
  return PyRef(PyObject_CallFunctionObjArgs(fn.get(), arg, nullptr));
}

std::optional<std::string> py_fspath(PyObject* target) {
  PyRef path = call_module("os", "fspath", target);
  if (!path) return std::nullopt;
  if (!PyUnicode_Check(path.get())) {
    PyErr_SetString(PyExc_TypeError,
                    "snapshot path must be str, os.PathLike[str], bytes, or a stream");
    return std::nullopt;
  }
  auto text = utf8_view(path.get());
  if (!text) return std::nullopt;
  return std::string(*text);
}

PyObject* py_base64_encode(PyObject* bytes) {
  PyRef encoded = call_module("base64", "b64encode", bytes);
  if (!encoded) return nullptr;
  PyRef decode(PyObject_GetAttrString(encoded.get(), "decode"));
  if (!decode) return nullptr;
  PyRef ascii(PyUnicode_FromString("ascii"));
  if (!ascii) return nullptr;
  return PyObject_CallFunctionObjArgs(decode.get(), ascii.get(), nullptr);
}

// The bytes of a bytes or bytearray object; nullopt (no exception) for any
// other object.
// Snapshot bytes handed in by Python: a bytes object is read in place (it
// is immutable, and the reference held keeps it alive while the load runs
// without the interpreter lock); a bytearray, which another thread could
// change meanwhile, is copied.
struct HeldBytes {
  PyRef owner;
  std::vector<std::uint8_t> copy;
  std::span<const std::uint8_t> bytes;
};

std::optional<HeldBytes> bytes_of(PyObject* o) {
  HeldBytes out;
  if (PyBytes_Check(o)) {
    Py_INCREF(o);
    out.owner = PyRef(o);
    out.bytes = {reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(o)),
                 static_cast<std::size_t>(PyBytes_Size(o))};
  } else if (PyByteArray_Check(o)) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(o));
    out.copy.assign(p, p + PyByteArray_Size(o));
    out.bytes = out.copy;
  } else {
    return std::nullopt;
  }
  return out;
}

// A new bytes object of the snapshot, built from its pieces, each released
// once copied.
PyObject* bytes_from_pieces(snapshot::SnapshotPieces& pieces) {
  PyRef out(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(pieces.size)));
  if (!out) return nullptr;
  pieces.move_to(reinterpret_cast<std::uint8_t*>(PyBytes_AsString(out.get())));
  return out.release();
}

// The snapshot as a Python object: bytes, or base64 text. Python running
// out of memory for it is the save running out of memory, said as the
// engine's part of the road says it (ZELK_IO "snapshot save ran out of
// memory"); nothing has changed, and a retry may succeed.
PyObject* snapshot_object(snapshot::SnapshotPieces& pieces, bool base64) {
  PyRef bytes(bytes_from_pieces(pieces));
  PyRef out = bytes && base64 ? PyRef(py_base64_encode(bytes.get())) : std::move(bytes);
  if (!out && PyErr_ExceptionMatches(PyExc_MemoryError)) {
    PyErr_Clear();
    return raise_zelk_error(database::ZelkError::out_of_memory(database::kSnapshotSaveRoad));
  }
  return out.release();
}

// Whether "=" stands only at the end of the text (blanks aside), at most
// twice: the decoder, which reads each group of four by itself, would take
// padding inside the text too.
bool padded_at_end_only(std::string_view text) {
  std::size_t end = text.find_last_not_of(" \t\n\f\r");
  if (end == std::string_view::npos) return true;
  std::size_t pads = 0;
  while (pads < end + 1 && text[end - pads] == '=') ++pads;
  return pads <= 2 && text.find('=') >= end + 1 - pads;
}

// The snapshot held by base64 text: a str, or the ASCII bytes of one in a
// bytes-like object. Text that is not base64 is refused as the malformed
// snapshot input it is, like bytes that hold no snapshot.
// The text is read where it lies (the str's own UTF-8, the bytes object)
// while the interpreter lock is held, and only the decoded bytes are kept.
std::optional<HeldBytes> base64_source(PyObject* source) {
  std::optional<HeldBytes> text;
  std::string_view written;
  if (PyUnicode_Check(source)) {
    auto view = utf8_view(source);
    if (!view) return std::nullopt;
    written = *view;
  } else {
    if (!(text = bytes_of(source))) {
      PyRef view(PyMemoryView_FromObject(source));
      PyRef copy = view ? PyRef(PyObject_CallMethod(view.get(), "tobytes", nullptr)) : PyRef();
      if (!copy || !(text = bytes_of(copy.get()))) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError,
                        ("base64 snapshot must be a str or a bytes-like object, not " + type_name(source)).c_str());
        return std::nullopt;
      }
    }
    written = std::string_view(reinterpret_cast<const char*>(text->bytes.data()), text->bytes.size());
  }
  auto decoded = executor::builtins::bytes_ns::base64_decode(written);
  if (!decoded || !padded_at_end_only(written)) {
    raise_zelk_error(database::ZelkError::malformed_snapshot_input("snapshot text is not base64"));
    return std::nullopt;
  }
  HeldBytes out;
  out.copy = std::move(*decoded);
  out.bytes = out.copy;
  return out;
}

enum class Destination { Bytes, Base64, Target };

// The snapshot formats. Saving, "binary" and "base64" give the snapshot as
// bytes or text whatever the target, and "bytes" gives bytes only when there
// is no target; loading, "base64" decodes the source and the others take it
// as it is. A format the table does not hold is refused, as an unknown
// option key is: taken as no format, a misspelt "base64" would read base64
// text as a file path.
constexpr util::OptionName kSnapshotFormats[] = {{"binary", "binary"}, {"bytes", "bytes"}, {"base64", "base64"}};

bool format_arg(PyObject* format, std::optional<std::string>& out, const char* function) {
  if (is_absent(format)) return true;
  auto text = str_arg(format, function, "format");
  if (!text) return false;
  if (!util::is_known_option(*text, kSnapshotFormats)) {
    raise_invalid_params(util::unknown_option_message(*text, kSnapshotFormats, {},
                                                      {"snapshot format", "snapshot formats"}));
    return false;
  }
  out = std::string(*text);
  return true;
}

}  // namespace

PyObject* database_save_snapshot(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const kNames[] = {"target", "format", "options"};
    PyObject* argv[3];
    if (!bind_args("save_snapshot", kNames, 3, 0, args, kwargs, argv)) return nullptr;
    PyObject* target = is_absent(argv[0]) ? nullptr : argv[0];
    std::optional<std::string> format;
    if (!format_arg(argv[1], format, "save_snapshot")) return nullptr;
    auto db = inner(self);
    if (!db) return nullptr;
    std::optional<nlohmann::json> json;
    if (!is_absent(argv[2])) {
      json = py_snapshot_options_json(argv[2], {}, "invalid snapshot options: ");
      if (!json) return nullptr;
    }
    auto options = snapshot::snapshot_options_from_json(json ? &*json : nullptr);
    if (!options) return raise_invalid_params("invalid snapshot options: " + options.error().message);

    Destination destination = Destination::Target;
    if (format) {
      if (*format == "binary") destination = Destination::Bytes;
      else if (*format == "base64") destination = Destination::Base64;
      else if (target == nullptr) destination = Destination::Bytes;
    } else if (target == nullptr) {
      destination = Destination::Bytes;
    } else if (PyUnicode_Check(target)) {
      auto text = utf8_view(target);
      if (!text) return nullptr;
      if (*text == "bytes" || *text == "binary") destination = Destination::Bytes;
      else if (*text == "base64") destination = Destination::Base64;
    }

    if (destination != Destination::Target) {
      auto encoded = without_gil([&] { return db->save_snapshot_to_pieces(*options); });
      if (!encoded) return raise_zelk_error(encoded.error());
      return snapshot_object(encoded->bytes, destination == Destination::Base64);
    }
    PyRef write = attribute(target, "write");
    if (!write && PyErr_Occurred()) return nullptr;
    if (write) {
      auto encoded = without_gil([&] { return db->save_snapshot_to_pieces(*options); });
      if (!encoded) return raise_zelk_error(encoded.error());
      PyRef bytes(snapshot_object(encoded->bytes, false));
      if (!bytes) return nullptr;
      PyRef ignored(PyObject_CallFunctionObjArgs(write.get(), bytes.get(), nullptr));
      if (!ignored) return nullptr;
      return snapshot_meta_to_py(snapshot::snapshot_meta(encoded->info));
    }
    auto path = py_fspath(target);
    if (!path) return nullptr;
    auto meta = without_gil([&] { return db->save_snapshot_to_file(*path, *options); });
    if (!meta) return raise_zelk_error(meta.error());
    return snapshot_meta_to_py(*meta);
  });
}

PyObject* database_load_snapshot(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const kNames[] = {"source", "format", "options"};
    PyObject* argv[3];
    if (!bind_args("load_snapshot", kNames, 3, 1, args, kwargs, argv)) return nullptr;
    PyObject* source = argv[0];
    std::optional<std::string> format;
    if (!format_arg(argv[1], format, "load_snapshot")) return nullptr;
    auto db = inner(self);
    if (!db) return nullptr;
    WriterLockWait wait(db.get(), "load_snapshot()");
    if (wait.must_refuse()) return wait.refuse();
    // The same options table as save_snapshot's, so one dictionary serves
    // both; a load takes its credentials (the compression is the one the
    // snapshot records).
    std::optional<snapshot::SnapshotCredentials> credentials;
    if (!is_absent(argv[2])) {
      auto json = py_snapshot_options_json(argv[2], {}, "invalid snapshot credentials: ");
      if (!json) return nullptr;
      auto parsed = snapshot::snapshot_options_from_json(&*json);
      if (!parsed) {
        return raise_invalid_params("invalid snapshot credentials: " + parsed.error().message);
      }
      credentials = std::move(parsed->encryption);
    }

    std::optional<HeldBytes> bytes;
    std::optional<std::string> path;
    if (format && *format == "base64") {
      bytes = base64_source(source);
      if (!bytes) return nullptr;
    } else if ((bytes = bytes_of(source))) {
    } else if (PyRef read = attribute(source, "read"); read || PyErr_Occurred()) {
      if (!read) return nullptr;
      PyRef result(PyObject_CallNoArgs(read.get()));
      if (!result) return nullptr;
      bytes = bytes_of(result.get());
      if (!bytes) {
        PyErr_SetString(PyExc_TypeError, "snapshot reader.read() must return bytes or bytearray");
        return nullptr;
      }
    } else if (PyRef tobytes = attribute(source, "tobytes"); tobytes || PyErr_Occurred()) {
      if (!tobytes) return nullptr;
      PyRef result(PyObject_CallNoArgs(tobytes.get()));
      if (!result) return nullptr;
      bytes = bytes_of(result.get());
      if (!bytes) {
        PyErr_SetString(PyExc_TypeError,
                        "snapshot source.tobytes() must return bytes or bytearray");
        return nullptr;
      }
    } else {
      path = py_fspath(source);
      if (!path) return nullptr;
    }
    auto meta = wait.run([&]() -> std::expected<store::SnapshotMeta, database::ZelkError> {
      if (path) return db->load_snapshot_from_file_with_credentials(*path, credentials);
      return db->load_snapshot_from_bytes_with_credentials(bytes->bytes, credentials);
    });
    if (wait.ended()) return wait.raise();
    if (!meta) return raise_zelk_error(meta.error());
    return snapshot_meta_to_py(*meta);
  });
}

}  // namespace zelk::bindings::python
