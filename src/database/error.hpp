// The one public error of the engine. Every failure below the facade reaches
// the caller converted exactly once into a ZelkError: one of 25 codes, a
// message, and optionally the error it was made from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/any_error.hpp"
#include "util/io_error.hpp"

namespace zelk::snapshot {
class SnapshotCodecError;
struct SnapshotLoadError;
}  // namespace zelk::snapshot
namespace zelk::store {
class SnapshotError;
}  // namespace zelk::store
namespace zelk::wal {
class WalError;
}  // namespace zelk::wal

namespace zelk::database {

enum class ZelkErrorCode : std::uint8_t {
  Parse = 0,
  Semantic,
  InvalidParams,
  ReadOnlyViolation,
  NotFound,
  ConstraintViolation,
  InvalidVector,
  Timeout,
  DatabaseName,
  Config,
  Validation,
  UniqueConstraint,
  NotNullConstraint,
  ForeignKeyViolation,
  TransactionFailure,
  Locked,
  ChangesTruncated,
  ChangesLagged,
  Io,
  Connection,
  WalCorruption,
  WalPoisoned,
  SnapshotCodec,
  SnapshotCrypto,
  Internal,
};

inline constexpr int kZelkErrorCodeCount = 25;

// "ZELK_PARSE" ... "ZELK_INTERNAL", indexed by code number.
std::string_view code_string(ZelkErrorCode code);
// The variant name ("Parse", "Timeout", ...), shown by the developer form.
std::string_view code_variant_name(ZelkErrorCode code);

inline constexpr std::string_view kInternalPublicMessage = "database operation failed unexpectedly";

// The source of every Internal error made by from_anyhow: the full chain
// text of the error that was classified Internal.
struct InternalAnyhowSource {
  std::string text;
  std::string display() const { return text; }
  std::string debug() const;
};

// The facade's own failure of an operation.
enum class DatabaseOperationErrorKind : std::uint8_t {
  InvalidParams = 0,
  InvalidVector,
  Validation,
  NotFound,
  ConstraintViolation,
  UniqueConstraint,
  NotNullConstraint,
};

struct DatabaseOperationError {
  DatabaseOperationErrorKind kind;
  std::string text;
  std::string display() const { return text; }
  std::string debug() const;
};

class ZelkError {
 public:
  ZelkError(ZelkErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}
  ZelkError(ZelkErrorCode code, std::string message, util::AnyError source)
      : code_(code), message_(std::move(message)), source_(std::move(source)) {}

  ZelkErrorCode code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::optional<util::AnyError>& source() const { return source_; }

  // Display form: the message alone.
  std::string display() const { return message_; }
  // Developer form: ZelkError { code: Timeout, message: "..." }.
  std::string debug() const;
  // The same two fields one per line.
  std::string debug_pretty() const;

  // Text shown to users after the code string: the fixed text for the
  // storage, log, snapshot and internal codes, the message otherwise; the
  // message too for a failure on a path the caller named and for a snapshot
  // that ran out of memory.
  std::string public_message() const;

  // True when the message is shown in place of the code's fixed text.
  bool message_is_public() const { return message_is_public_; }

  // A road of the facade that ran out of memory ("statement", "snapshot
  // load", ...): ZELK_IO with "{road} ran out of memory" shown as it stands.
  static ZelkError out_of_memory(std::string_view road);
  // The failed allocation this error reports, or nullptr.
  const util::IoError* memory_failure() const;

  // Classifies any chained error; never fails. An error that reports a
  // failed allocation, of whatever layer, is ZELK_IO with the allocation's
  // own text ("snapshot load ran out of memory") shown as it stands: never
  // damage nor an internal error.
  static ZelkError from_anyhow(const util::AnyError& error);

  // Direct conversions that keep the converted error as source.
  static ZelkError from_io(const util::IoError& error);
  // An I/O failure on a file or folder the caller named (a snapshot path, a
  // database's folder): code by the I/O rule, and `message` (what failed,
  // on which path, the system's reason) shown to users in place of the
  // fixed storage text, since retrying the same path will not help.
  static ZelkError caller_path_io(std::string message, const util::IoError& error);
  // Snapshot input the caller gave that is not in the form it was said to
  // be in (base64 text that is not base64): ZELK_SNAPSHOT_CODEC, as for
  // bytes that hold no snapshot, with `message` shown as it stands, since
  // the input, not the storage, is at fault.
  static ZelkError malformed_snapshot_input(std::string message);
  static ZelkError from_wal(const wal::WalError& error);
  static ZelkError from_snapshot_codec(const snapshot::SnapshotCodecError& error);
  static ZelkError from_store_snapshot(const store::SnapshotError& error);
  // By the error inside: the codec's or the store's.
  static ZelkError from_snapshot_load(const snapshot::SnapshotLoadError& error);

 private:
  // The error of a failed allocation: its text as the public message.
  static ZelkError from_memory_failure(const util::IoError& failure);

  ZelkErrorCode code_;
  std::string message_;
  std::optional<util::AnyError> source_;
  // The message is shown to users as it stands in place of the fixed text of
  // its code: it names the caller's path and the reason, or what ran out.
  bool message_is_public_ = false;
};

// The code of an I/O failure by its kind.
ZelkErrorCode io_error_code(util::IoErrorKind kind);

// Classification of constraint texts by their GQL status codes.
ZelkErrorCode constraint_message_code(std::string_view text);
// The constraint rule for texts that look like constraint failures, or none.
std::optional<ZelkErrorCode> legacy_message_code(std::string_view text);

}  // namespace zelk::database
