/*
 * Sorts the failures of the engine's layers into ZelkErrorCode values and wraps them as ZelkError.
 * A caller that holds a typed error uses the converter for that type, which keeps the error as the
 * source; from_anyhow takes a type-erased one, asks for one type after another and in the end
 * searches the text. Both roads share the code functions in the unnamed namespace, so a log or
 * snapshot error gets the same code either way. public_message later decides whether the stored
 * text or a fixed sentence is shown.
 */
#include "database/error.hpp"

#include <array>

#include "analyzer/errors.hpp"
#include "ast/parse_error.hpp"
#include "database/named.hpp"
#include "database/transaction_error.hpp"
#include "executor/errors.hpp"
#include "executor/value/conversion.hpp"
#include "snapshot/codec.hpp"
#include "snapshot/errors.hpp"
#include "store/snapshot.hpp"
#include "util/debug_text.hpp"
#include "wal/errors.hpp"
#include "wal/recorder/commit_errors.hpp"

namespace zelk::database {

namespace {

struct CodeInfo {
  std::string_view variant;
  std::string_view code;
};

// Indexed by the numeric value of ZelkErrorCode, so the rows must follow the enum's order. The
// array's size rejects surplus rows but not missing ones, which would become empty strings at the
// end. Internal has to stay last, because code_index falls back to the last row.
constexpr std::array<CodeInfo, kZelkErrorCodeCount> kCodes{{
    {"Parse", "ZELK_PARSE"},
    {"Semantic", "ZELK_SEMANTIC"},
    {"InvalidParams", "ZELK_INVALID_PARAMS"},
    {"ReadOnlyViolation", "ZELK_READ_ONLY"},
    {"NotFound", "ZELK_NOT_FOUND"},
    {"ConstraintViolation", "ZELK_CONSTRAINT"},
    {"InvalidVector", "ZELK_INVALID_VECTOR"},
    {"Timeout", "ZELK_TIMEOUT"},
    {"DatabaseName", "ZELK_DATABASE_NAME"},
    {"Config", "ZELK_CONFIG"},
    {"Validation", "ZELK_VALIDATION"},
    {"UniqueConstraint", "ZELK_UNIQUE_CONSTRAINT"},
    {"NotNullConstraint", "ZELK_NOT_NULL_CONSTRAINT"},
    {"ForeignKeyViolation", "ZELK_FOREIGN_KEY"},
    {"TransactionFailure", "ZELK_TRANSACTION"},
    {"Locked", "ZELK_LOCKED"},
    {"ChangesTruncated", "ZELK_CHANGES_TRUNCATED"},
    {"ChangesLagged", "ZELK_CHANGES_LAGGED"},
    {"Io", "ZELK_IO"},
    {"Connection", "ZELK_CONNECTION"},
    {"WalCorruption", "ZELK_WAL_CORRUPTION"},
    {"WalPoisoned", "ZELK_WAL_POISONED"},
    {"SnapshotCodec", "ZELK_SNAPSHOT_CODEC"},
    {"SnapshotCrypto", "ZELK_SNAPSHOT_CRYPTO"},
    {"Internal", "ZELK_INTERNAL"},
}};

// A value past the table, such as a bad integer cast to the enum, is answered with the last row
// instead of reading out of bounds.
std::size_t code_index(ZelkErrorCode code) {
  auto i = static_cast<std::size_t>(code);
  return i < kCodes.size() ? i : kCodes.size() - 1;
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// There is no default label, so that a compiler warning about unhandled enumerators can point at a
// newly added kind. The return after the switch catches values that match no case.
ZelkErrorCode operation_code(DatabaseOperationErrorKind kind) {
  switch (kind) {
    case DatabaseOperationErrorKind::InvalidParams: return ZelkErrorCode::InvalidParams;
    case DatabaseOperationErrorKind::InvalidVector: return ZelkErrorCode::InvalidVector;
    case DatabaseOperationErrorKind::Validation: return ZelkErrorCode::Validation;
    case DatabaseOperationErrorKind::NotFound: return ZelkErrorCode::NotFound;
    case DatabaseOperationErrorKind::ConstraintViolation: return ZelkErrorCode::ConstraintViolation;
    case DatabaseOperationErrorKind::UniqueConstraint: return ZelkErrorCode::UniqueConstraint;
    case DatabaseOperationErrorKind::NotNullConstraint: return ZelkErrorCode::NotNullConstraint;
  }
  return ZelkErrorCode::Internal;
}

std::string_view operation_kind_name(DatabaseOperationErrorKind kind) {
  switch (kind) {
    case DatabaseOperationErrorKind::InvalidParams: return "InvalidParams";
    case DatabaseOperationErrorKind::InvalidVector: return "InvalidVector";
    case DatabaseOperationErrorKind::Validation: return "Validation";
    case DatabaseOperationErrorKind::NotFound: return "NotFound";
    case DatabaseOperationErrorKind::ConstraintViolation: return "ConstraintViolation";
    case DatabaseOperationErrorKind::UniqueConstraint: return "UniqueConstraint";
    case DatabaseOperationErrorKind::NotNullConstraint: return "NotNullConstraint";
  }
  return "Validation";
}

// The message is only the fixed public sentence. The detail, the text of the whole error chain,
// goes into the source, where it can be logged without being part of what message() shows.
ZelkError internal_from_chain(std::string chain) {
  return ZelkError(ZelkErrorCode::Internal, std::string(kInternalPublicMessage),
                   util::AnyError::from(InternalAnyhowSource{std::move(chain)}));
}

// Only the text is lowered, so the needle must be given in lower case: a capital in it never
// matches. Letters outside A to Z are compared byte by byte, which keeps the result independent of
// the locale. For example, "Bad VECTOR" contains "vector", found at i = 4. An empty needle is
// found in every text.
bool ascii_icontains(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && lower(text[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

// The code of an executor failure, or none for the kinds that are internal.
std::optional<ZelkErrorCode> executor_code(const executor::ExecutorError& e) {
  using K = executor::ExecutorError::Kind;
  switch (e.kind()) {
    case K::ReadOnlyCreate:
    case K::ReadOnlyMerge:
    case K::ReadOnlyDelete:
    case K::ReadOnlySet:
    case K::ReadOnlyRemove:
    case K::ReadOnlyForeach: return ZelkErrorCode::ReadOnlyViolation;
    case K::RelationshipCreateFailed:
    // A graph has no foreign keys; the code stands here for a relationship that could not be made
    // and for a node that cannot be deleted while relationships hang on it.
    case K::DeleteNodeWithRelationships: return ZelkErrorCode::ForeignKeyViolation;
    // Answering none makes from_anyhow report this as Internal, so the executor's text goes to the
    // source and not into the message.
    case K::NodeCreateFailed: return std::nullopt;
    case K::QueryTimeout: return ZelkErrorCode::Timeout;
    // The kind does not tell which sort of constraint was broken; the status code inside the text
    // does.
    case K::ConstraintViolation: return constraint_message_code(e.text());
    case K::RuntimeError:
      // Runtime errors are told apart by their wording alone: a text with "vector" in any letter
      // case gives InvalidVector, all others Validation. Rewording a message in the executor can
      // therefore change the code callers see.
      return ascii_icontains(e.text(), "vector") ? ZelkErrorCode::InvalidVector
                                                 : ZelkErrorCode::Validation;
    // Kinds not listed above, including ones added later, become Validation, a code under which
    // public_message shows the executor's text unchanged.
    default: return ZelkErrorCode::Validation;
  }
}

ZelkErrorCode snapshot_codec_code(const snapshot::SnapshotCodecError& e) {
  if (e.kind() == snapshot::SnapshotCodecError::Kind::Io) {
    // The cause's kind decides where there is one, so a read that timed out gives Timeout and not
    // Io. Without a cause only the general Io is left.
    return e.io_cause() ? io_error_code(e.io_cause()->kind) : ZelkErrorCode::Io;
  }
  return e.is_crypto() ? ZelkErrorCode::SnapshotCrypto : ZelkErrorCode::SnapshotCodec;
}

// The log rule.
ZelkErrorCode wal_code(const wal::WalError& e) {
  using K = wal::WalError::Kind;
  switch (e.kind()) {
    case K::Io: return e.io_cause() ? io_error_code(e.io_cause()->kind) : ZelkErrorCode::Io;
    case K::AlreadyOpen: return ZelkErrorCode::Locked;
    case K::Poisoned: return ZelkErrorCode::WalPoisoned;
    // What is neither an I/O failure, a held lock nor a poisoned log counts as corruption, and so
    // does a kind added later without a case here.
    default: return ZelkErrorCode::WalCorruption;
  }
}

ZelkErrorCode buffered_commit_code(const wal::WalBufferedCommitError& e) {
  // When the commit error carries the log error behind it, that error's code wins: an AlreadyOpen
  // inside gives Locked. Without one the log counts as poisoned.
  if (const wal::WalError* inner = e.wal_error()) return wal_code(*inner);
  return ZelkErrorCode::WalPoisoned;
}

ZelkErrorCode store_snapshot_code(const store::SnapshotError& e) {
  if (e.kind() == store::SnapshotError::Kind::Io) {
    return e.io_cause() ? io_error_code(e.io_cause()->kind) : ZelkErrorCode::Io;
  }
  // Unlike the codec's errors, these have no crypto case, so everything but Io ends here.
  return ZelkErrorCode::SnapshotCodec;
}

}  // namespace

// Both views point at string literals in the table, so callers may keep them for as long as the
// program runs.
std::string_view code_string(ZelkErrorCode code) { return kCodes[code_index(code)].code; }
std::string_view code_variant_name(ZelkErrorCode code) { return kCodes[code_index(code)].variant; }

std::string InternalAnyhowSource::debug() const {
  return "InternalAnyhowSource(" + util::debug_quote(text) + ")";
}

std::string DatabaseOperationError::debug() const {
  return std::string(operation_kind_name(kind)) + "(" + util::debug_quote(text) + ")";
}

std::string ZelkError::debug() const {
  return "ZelkError { code: " + std::string(code_variant_name(code_)) +
         ", message: " + util::debug_quote(message_) + " }";
}

// Shows the same two fields as debug(), one to a line; a field added to one belongs in the other.
// Neither shows the source.
std::string ZelkError::debug_pretty() const {
  return "ZelkError {\n    code: " + std::string(code_variant_name(code_)) +
         ",\n    message: " + util::debug_quote(message_) + ",\n}";
}

std::string ZelkError::public_message() const {
  // This has to come before the switch: memory failures, caller path errors and malformed snapshot
  // input carry codes such as Io or SnapshotCodec, whose fixed sentences would replace the text
  // made for the caller.
  if (message_is_public_) return message_;
  switch (code_) {
    case ZelkErrorCode::Io: return "database storage is temporarily unavailable";
    case ZelkErrorCode::Connection: return "database connection is temporarily unavailable";
    case ZelkErrorCode::WalCorruption: return "database write-ahead log is unreadable";
    case ZelkErrorCode::WalPoisoned: return "database write-ahead log is unavailable until recovery";
    case ZelkErrorCode::SnapshotCodec: return "snapshot data could not be decoded";
    case ZelkErrorCode::SnapshotCrypto: return "snapshot encryption could not be processed";
    default: break;
  }
  // Relies on Internal having the highest value in the enum: the comparison then also covers
  // values beyond it. The codes that are left, such as Parse or NotFound, show their own message.
  if (static_cast<int>(code_) >= static_cast<int>(ZelkErrorCode::Internal)) {
    return std::string(kInternalPublicMessage);
  }
  return message_;
}

ZelkErrorCode io_error_code(util::IoErrorKind kind) {
  using K = util::IoErrorKind;
  switch (kind) {
    case K::ConnectionRefused:
    case K::ConnectionReset:
    case K::ConnectionAborted:
    case K::NotConnected:
    case K::AddrInUse:
    case K::AddrNotAvailable: return ZelkErrorCode::Connection;
    // Shares its code with a query that ran past its deadline; only the message tells the two
    // apart.
    case K::TimedOut: return ZelkErrorCode::Timeout;
    default: return ZelkErrorCode::Io;
  }
}

// The status codes are searched anywhere in the text and the first test that matches wins, so the
// order matters for a text that holds two: one with both 22N77 and 22N79 gives UniqueConstraint. A
// text with none of them is a plain ConstraintViolation.
ZelkErrorCode constraint_message_code(std::string_view text) {
  if (contains(text, "22N79") || contains(text, "22N70") || contains(text, "22N71")) {
    return ZelkErrorCode::UniqueConstraint;
  }
  if (contains(text, "22N77")) return ZelkErrorCode::NotNullConstraint;
  if (contains(text, "42N51")) return ZelkErrorCode::NotFound;
  if (contains(text, "22N78") || contains(text, "22N90")) return ZelkErrorCode::Validation;
  return ZelkErrorCode::ConstraintViolation;
}

// Acts as a gate before constraint_message_code, which never answers none and would turn every
// text into some constraint failure. "22N" lets all codes with that prefix through; a text holding
// only "50N11" passes too and ends as ConstraintViolation. The search is case-sensitive, hence the
// two spellings.
std::optional<ZelkErrorCode> legacy_message_code(std::string_view text) {
  for (std::string_view needle : {"22N", "42N51", "50N11", "constraint", "CONSTRAINT"}) {
    if (contains(text, needle)) return constraint_message_code(text);
  }
  return std::nullopt;
}

ZelkError ZelkError::from_memory_failure(const util::IoError& failure) {
  ZelkError out(ZelkErrorCode::Io, failure.message, util::AnyError::from(failure));
  // Under Io the public text would otherwise be the sentence about storage, which hides that
  // memory ran out.
  out.message_is_public_ = true;
  return out;
}

ZelkError ZelkError::out_of_memory(std::string_view road) {
  return from_memory_failure(util::IoError::out_of_memory(road));
}

// Only Io errors that kept a source are looked into, since from_memory_failure makes its errors
// that way; the rest answer null.
const util::IoError* ZelkError::memory_failure() const {
  return code_ == ZelkErrorCode::Io && source_ ? source_->memory_failure() : nullptr;
}

ZelkError ZelkError::from_io(const util::IoError& error) {
  // Asked before the kind is mapped, because a memory failure is an IoError too and would
  // otherwise be filed, and its message hidden, like a storage failure.
  if (error.memory_failure()) return from_memory_failure(error);
  return ZelkError(io_error_code(error.kind), error.display(), util::AnyError::from(error));
}

// The given message replaces error.display() and stays visible in public, while the IoError
// remains reachable as the source. The code still follows the kind: ConnectionReset gives
// Connection.
ZelkError ZelkError::caller_path_io(std::string message, const util::IoError& error) {
  ZelkError out(io_error_code(error.kind), std::move(message), util::AnyError::from(error));
  out.message_is_public_ = true;
  return out;
}

ZelkError ZelkError::malformed_snapshot_input(std::string message) {
  ZelkError out(ZelkErrorCode::SnapshotCodec, std::move(message));
  out.message_is_public_ = true;
  return out;
}

ZelkError ZelkError::from_wal(const wal::WalError& error) {
  if (const util::IoError* failure = error.memory_failure()) return from_memory_failure(*failure);
  return ZelkError(wal_code(error), error.display(), util::AnyError::from(error));
}

ZelkError ZelkError::from_snapshot_codec(const snapshot::SnapshotCodecError& error) {
  if (const util::IoError* failure = error.memory_failure()) return from_memory_failure(*failure);
  return ZelkError(snapshot_codec_code(error), error.display(), util::AnyError::from(error));
}

ZelkError ZelkError::from_store_snapshot(const store::SnapshotError& error) {
  if (const util::IoError* failure = error.memory_failure()) return from_memory_failure(*failure);
  return ZelkError(store_snapshot_code(error), error.display(), util::AnyError::from(error));
}

ZelkError ZelkError::from_snapshot_load(const snapshot::SnapshotLoadError& error) {
  if (const auto* codec = error.codec()) return from_snapshot_codec(*codec);
  // The dereference relies on a load error holding a payload error whenever it has no codec error.
  return from_store_snapshot(*error.payload());
}

ZelkError ZelkError::from_anyhow(const util::AnyError& error) {
  // Memory failures go first, since one may sit inside several of the types below and would then
  // get that type's code and text.
  if (const util::IoError* failure = error.memory_failure()) return from_memory_failure(*failure);
  // Each typed error is recognized through the contexts added around it; its
  // own display text is the message, not the context.
  if (const auto* e = error.downcast<ZelkError>()) {
    // Rebuilt from the whole chain, so that the contexts added around the error are kept in the
    // source; copying its code and message would drop them.
    if (e->code() == ZelkErrorCode::Internal) return internal_from_chain(error.chain());
    ZelkError out(e->code(), e->message());
    // Without this copy, a message meant for the caller would be replaced by the fixed sentence of
    // its code after passing through here. The source is not carried over.
    out.message_is_public_ = e->message_is_public_;
    return out;
  }
  if (const auto* e = error.downcast<ast::ParseError>()) {
    return ZelkError(ZelkErrorCode::Parse, e->display());
  }
  if (const auto* e = error.downcast<analyzer::SemanticError>()) {
    return ZelkError(ZelkErrorCode::Semantic, e->display());
  }
  if (const auto* e = error.downcast<executor::ExecutorError>()) {
    if (auto code = executor_code(*e)) return ZelkError(*code, e->display());
    return internal_from_chain(error.chain());
  }
  if (const auto* e = error.downcast<executor::PropertyConversionError>()) {
    return ZelkError(ZelkErrorCode::Validation, e->display());
  }
  if (const auto* e = error.downcast<wal::WalError>()) return ZelkError(wal_code(*e), e->display());
  if (const auto* e = error.downcast<wal::WalCommitError>()) {
    // The code comes from the log error inside, the text from the commit error around it.
    return ZelkError(wal_code(e->inner()), e->display());
  }
  if (const auto* e = error.downcast<wal::WalBufferedCommitError>()) {
    return ZelkError(buffered_commit_code(*e), e->display());
  }
  if (const auto* e = error.downcast<snapshot::SnapshotCodecError>()) {
    return ZelkError(snapshot_codec_code(*e), e->display());
  }
  if (const auto* e = error.downcast<store::SnapshotError>()) {
    return ZelkError(store_snapshot_code(*e), e->display());
  }
  // Unwrapped to the inner error for both code and text, so the caller sees the same result as if
  // that error had come alone.
  if (const auto* e = error.downcast<snapshot::SnapshotLoadError>()) {
    if (const auto* codec = e->codec()) return ZelkError(snapshot_codec_code(*codec), codec->display());
    return ZelkError(store_snapshot_code(*e->payload()), e->payload()->display());
  }
  if (const auto* e = error.downcast<DatabaseNameError>()) {
    return ZelkError(ZelkErrorCode::DatabaseName, e->display());
  }
  if (const auto* e = error.downcast<TransactionError>()) {
    // The three kinds that ask a write or a commit of a transaction not opened for it share the
    // code of read-only statements; the others, such as a closed transaction or an active cursor,
    // are TransactionFailure.
    switch (e->kind) {
      case TransactionErrorKind::ReadOnlyMutation:
      case TransactionErrorKind::StreamingRequiresReadWrite:
      case TransactionErrorKind::ReadOnlyCommit:
        return ZelkError(ZelkErrorCode::ReadOnlyViolation, e->display());
      default: return ZelkError(ZelkErrorCode::TransactionFailure, e->display());
    }
  }
  if (const auto* e = error.downcast<DatabaseOperationError>()) {
    return ZelkError(operation_code(e->kind), e->display());
  }
  if (const auto* e = error.downcast<util::IoError>()) {
    return ZelkError(io_error_code(e->kind), e->display());
  }
  // No known type was found, so the wording decides. A text that mentions a constraint or a listed
  // status code becomes the message; any other is treated as internal, and its text is kept only
  // in the source.
  std::string text = error.display();
  if (auto code = legacy_message_code(text)) return ZelkError(*code, std::move(text));
  return internal_from_chain(error.chain());
}

std::string TransactionError::display() const {
  switch (kind) {
    case TransactionErrorKind::AlreadyClosed: return "transaction is already closed";
    case TransactionErrorKind::NoGraphGuard: return "transaction has no live graph guard";
    case TransactionErrorKind::NoStagedGraph: return "transaction has no staged graph";
    case TransactionErrorKind::CursorActiveCommit:
      return "cannot commit transaction while a streaming cursor is still active";
    case TransactionErrorKind::CursorActiveStatement:
      return "cannot start a new statement while a streaming cursor is still active";
    case TransactionErrorKind::ReadOnlyMutation:
      return "cannot execute mutating query in read-only transaction";
    case TransactionErrorKind::StreamingRequiresReadWrite:
      return "streaming write cursor requires a ReadWrite transaction";
    case TransactionErrorKind::ReadOnlyCommit: return "read-only transaction cannot publish staged graph";
    case TransactionErrorKind::Poisoned: return "transaction state lock is poisoned";
  }
  // Serves a kind that has no case above; leaving out a default label lets the compiler warn about
  // one.
  return "transaction failed";
}

std::string TransactionError::debug() const {
  switch (kind) {
    case TransactionErrorKind::AlreadyClosed: return "AlreadyClosed";
    case TransactionErrorKind::NoGraphGuard: return "NoGraphGuard";
    case TransactionErrorKind::NoStagedGraph: return "NoStagedGraph";
    case TransactionErrorKind::CursorActiveCommit: return "CursorActiveCommit";
    case TransactionErrorKind::CursorActiveStatement: return "CursorActiveStatement";
    case TransactionErrorKind::ReadOnlyMutation: return "ReadOnlyMutation";
    case TransactionErrorKind::StreamingRequiresReadWrite: return "StreamingRequiresReadWrite";
    case TransactionErrorKind::ReadOnlyCommit: return "ReadOnlyCommit";
    case TransactionErrorKind::Poisoned: return "Poisoned";
  }
  return "Poisoned";
}

std::string DatabaseNameError::display() const {
  // The name is quoted back in each message except the one for Empty, which has none to show.
  switch (kind) {
    case DatabaseNameErrorKind::Empty: return "database name must not be empty";
    case DatabaseNameErrorKind::Reserved: return "database name `" + name + "` is reserved";
    case DatabaseNameErrorKind::AbsolutePath:
      return "invalid database name `" + name + "`: use a relative path under `database_dir`";
    case DatabaseNameErrorKind::InvalidCharacters:
      return "invalid database name `" + name +
             "`: use relative path components containing only letters, digits, `+`, `_`, `-`, "
             "with an optional `.zelkdb` suffix on the basename";
  }
  return "invalid database name";
}

std::string DatabaseNameError::debug() const {
  switch (kind) {
    case DatabaseNameErrorKind::Empty: return "Empty";
    case DatabaseNameErrorKind::Reserved: return "Reserved(" + util::debug_quote(name) + ")";
    case DatabaseNameErrorKind::AbsolutePath: return "AbsolutePath(" + util::debug_quote(name) + ")";
    case DatabaseNameErrorKind::InvalidCharacters:
      return "InvalidCharacters(" + util::debug_quote(name) + ")";
  }
  return "Empty";
}

}  // namespace zelk::database
