// Database.transaction and Database.profile.
#include <string>
#include <vector>

#include "bindings/python/args.hpp"
#include "bindings/python/database_type.hpp"
#include "bindings/python/engine_waits.hpp"
#include "bindings/python/from_python.hpp"
#include "bindings/python/result_hand_over.hpp"
#include "bindings/python/to_python.hpp"
#include "bindings/python/writer_lock_wait.hpp"
#include "database/profile.hpp"
#include "database/stream/writer_lock_use.hpp"
#include "database/transaction.hpp"
#include "util/option_names.hpp"

namespace zelk::bindings::python {

namespace {

using database::TransactionMode;

// One parsed item of the `statements` argument. run_transaction moves `params` out when it
// executes the statement, so each record serves one run.
struct TransactionStatement {
  std::string query;
  database::ParamMap params;
};

// The mode named by the text, or nothing for an unknown text.
// What the refusal of another mode text lists.
constexpr std::string_view kTransactionModes =
    "the modes are 'read_write' (the default; also 'readwrite', 'rw') and 'read_only' (also 'readonly', 'ro')";

// The match is exact and case-sensitive: "rw" gives ReadWrite, while "RW" gives nothing and the
// caller raises the refusal that lists kTransactionModes.
std::optional<TransactionMode> transaction_mode(std::string_view text) {
  if (text == "read_write" || text == "readwrite" || text == "rw") return TransactionMode::ReadWrite;
  if (text == "read_only" || text == "readonly" || text == "ro") return TransactionMode::ReadOnly;
  return std::nullopt;
}

// One item of `statements`; nullopt with an exception set.
std::optional<TransactionStatement> read_statement(PyObject* item) {
  // Only a dict or a subclass of it passes, because the PyDict_ calls below need one; any other
  // mapping type is refused here.
  if (!PyDict_Check(item)) {
    raise_invalid_params("transaction statement must be a mapping");
    return std::nullopt;
  }
  // A misspelt key ("parms") would leave its value unread.
  static constexpr util::OptionName kKeys[] = {{"query", "query"}, {"params", "params"}};
  Py_ssize_t pos = 0;
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  // PyDict_Next lends borrowed references and needs the dict to keep its keys while the loop runs,
  // so the body only reads.
  while (PyDict_Next(item, &pos, &key, &value)) {
    auto text = PyUnicode_Check(key) ? utf8_view(key) : std::nullopt;
    // A str key whose text cannot be read leaves its own exception set, and that one goes out as
    // it is. A key that is not a str sets none and gets the refusal below.
    if (!text && PyErr_Occurred()) return std::nullopt;
    if (!text || !util::is_known_option(*text, kKeys)) {
      raise_invalid_params(
          text ? util::unknown_option_message(*text, kKeys, {}, {"transaction statement key", "keys"})
               : "transaction statement keys must be str, not " + type_name(key));
      return std::nullopt;
    }
  }
  PyObject* query = PyDict_GetItemString(item, "query");  // borrowed
  if (query == nullptr) {
    raise_invalid_params("transaction statement requires query");
    return std::nullopt;
  }
  if (!PyUnicode_Check(query)) {
    raise_invalid_params("transaction statement query must be a string");
    return std::nullopt;
  }
  auto text = utf8_view(query);
  if (!text) return std::nullopt;
  // The text is copied because the statement outlives the item, whose reference the caller drops
  // after each round of its loop.
  TransactionStatement out{std::string(*text), {}};
  PyObject* params = PyDict_GetItemString(item, "params");  // borrowed
  if (!is_absent(params)) {
    // The dict only lent `params`; this reference keeps the object alive until its conversion is
    // over.
    PyRef held = PyRef::borrow(params);
    auto converted = py_object_to_params(held.get());
    if (!converted) return std::nullopt;
    out.params = std::move(*converted);
  }
  return out;
}

using TransactionResults = std::expected<std::vector<database::StatementRows>, database::ZelkError>;

// The list of the statements' result dictionaries.
PyObject* results_to_py(std::vector<database::StatementRows>& results) {
  // The slots of a new list start out null. If a later result fails, PyRef drops the partly filled
  // list together with the results already in it.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(results.size())));
  if (!list) return refuse_memory_error(nullptr);
  for (std::size_t i = 0; i < results.size(); ++i) {
    PyObject* result = rows_to_py(results[i]);
    if (result == nullptr) return nullptr;
    // `i` stays below the size the list was made with, so the call cannot fail on its index.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), result);  // steals
  }
  return list.release();
}

// Begins, runs every statement, hands the results over (converts them
// while the transaction can still roll back, when `hand_over` is given),
// commits; the first failure drops the transaction (rolled back) and is
// the result.
TransactionResults run_transaction(const std::shared_ptr<database::Database>& db,
                                   TransactionMode mode,
                                   std::vector<TransactionStatement>& statements,
                                   PythonHandOver* hand_over) {
  // This body runs inside WriterLockWait::run, without the interpreter lock, so it works on engine
  // values; Python objects are made only through `hand_over`.
  auto begun = database::Transaction::try_begin(db, mode);
  if (!begun) return std::unexpected(std::move(begun.error()));
  // The transaction lives inside `begun`, so each early return below destroys it before any
  // commit.
  database::Transaction& tx = *begun;
  std::vector<database::StatementRows> results;
  results.reserve(statements.size());
  for (TransactionStatement& statement : statements) {
    auto rows = tx.execute_with_params(statement.query, std::move(statement.params));
    if (!rows) return std::unexpected(database::ZelkError::from_anyhow(rows.error()));
    results.push_back(std::move(*rows));
  }
  if (hand_over != nullptr) {
    auto make = [&results] { return results_to_py(results); };
    // The error returned here only stops the run before the commit. database_transaction asks
    // hand_over.failed() before it looks at this result, and raises from there.
    if (!hand_over->convert(make)) return std::unexpected(hand_over_failed());
  }
  if (auto committed = std::move(tx).commit(); !committed) {
    return std::unexpected(database::ZelkError::from_anyhow(committed.error()));
  }
  return results;
}

}  // namespace

// Reads every argument while it holds the interpreter lock, runs the whole transaction without it,
// then reports the outcome with the lock held again.
PyObject* database_transaction(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    static const char* const kNames[] = {"statements", "mode"};
    PyObject* argv[2];
    if (!bind_args("transaction", kNames, 2, 1, args, kwargs, argv)) return nullptr;
    TransactionMode mode = TransactionMode::ReadWrite;
    if (argv[1] != nullptr) {
      auto text = str_arg(argv[1], "transaction", "mode");
      if (!text) return nullptr;
      auto chosen = transaction_mode(*text);
      if (!chosen) {
        return raise_invalid_params("unknown transaction mode '" + std::string(*text) + "'; " +
                                    std::string(kTransactionModes));
      }
      mode = *chosen;
    }
    // Any iterable will do, a generator included. A single statement dict passed by mistake yields
    // its keys, and read_statement refuses the first of them.
    PyRef iterator(PyObject_GetIter(argv[0]));
    if (!iterator) {
      PyErr_Clear();
      return raise_invalid_params("transaction statements must be an iterable");
    }
    // All statements are read before the transaction begins, so a bad last item means that none
    // has run, and the iterator's Python code runs while this call holds no transaction.
    std::vector<TransactionStatement> statements;
    for (;;) {
      PyRef item(PyIter_Next(iterator.get()));
      if (!item) break;
      auto statement = read_statement(item.get());
      if (!statement) return nullptr;
      statements.push_back(std::move(*statement));
    }
    // PyIter_Next answers null both at the end and on an error; only a set exception tells the two
    // apart.
    if (PyErr_Occurred()) return nullptr;
    auto db = inner(self);
    if (!db) return nullptr;
    // The wait keeps a view of this text, not a copy, so the text must outlive it, as a literal
    // does.
    WriterLockWait wait(db.get(), "a read-write transaction");
    if (mode == TransactionMode::ReadWrite && wait.must_refuse()) return wait.refuse();
    // A read-write transaction's results are made before it commits, so
    // that one Python cannot hold rolls it back; a read-only one commits
    // nothing, and its results are made afterwards.
    PythonHandOver hand_over;
    TransactionResults results = wait.run([&] {
      return run_transaction(db, mode, statements,
                             mode == TransactionMode::ReadWrite ? &hand_over : nullptr);
    });
    // The order of these checks matters. When the wait was ended or the conversion failed,
    // `results` holds only a substitute error, so the real cause must be raised before `results`
    // is looked at.
    if (wait.ended()) return wait.raise();
    if (hand_over.failed()) return hand_over.raise();
    if (!results) return raise_zelk_error(results.error());
    // The commit is already done here, so a nullptr from this line raises an exception but undoes
    // nothing.
    if (!warn_checkpoint_failure(*db)) return nullptr;
    if (hand_over.converted()) return hand_over.release();
    return results_to_py(*results);
  });
}

PyObject* database_profile(PyObject* self, PyObject* args, PyObject* kwargs) {
  return guarded([&]() -> PyObject* {
    auto call = query_args("profile", args, kwargs);
    if (!call) return nullptr;
    auto db = inner(self);
    if (!db) return nullptr;
    WriterLockWait wait(db.get(), "profiling this writing statement");
    // The cheap test comes first: without an open writing stream on the database the query is not
    // examined for whether it writes, and a statement that takes no writer lock is never refused.
    if (wait.may_refuse() &&
        database::statement_takes_writer_lock(*db, call->query, current_version(*db)) &&
        wait.must_refuse()) {
      return wait.refuse();
    }
    // A writing statement's profile is made before it commits (its rows
    // are counted, never converted).
    ProfileResultHandOver hand_over;
    auto profile = wait.run([&] {
      return database::profile_statement(*db, call->query, std::move(call->params), &hand_over);
    });
    if (wait.ended()) return wait.raise();
    if (hand_over.failed()) return hand_over.raise();
    if (!profile) return raise_zelk_error(database::ZelkError::from_anyhow(profile.error()));
    if (!warn_checkpoint_failure(*db)) return nullptr;
    // The converted profile was made before the commit, so the total time, known once
    // profile_statement has returned, is put in only now.
    if (hand_over.converted()) return hand_over.finish(profile->total_elapsed_ns);
    return profile_to_py(*profile);
  });
}

}  // namespace zelk::bindings::python
