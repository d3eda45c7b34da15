// WalError: the one error of the write-ahead log, its payload codec and its
// segment files. Variants in this order, with their display texts:
//   Io                "WAL I/O error: {}"
//   Encode            "WAL record could not be encoded: {}"
//   Decode            "WAL record could not be decoded: {}"
//   CrcMismatch       "WAL record CRC mismatch at lsn {}: expected 0x{}, got 0x{}"
//   Truncated         "WAL record truncated: expected {} bytes, got {}"
//   UnknownKind       "unknown WAL record kind: {}"
//   BadSegmentHeader  "WAL segment header is malformed: {}"
//   Malformed         "WAL structure is malformed: {}"
//   AlreadyOpen       "database directory is locked by another process or live handle: {}"
//   Poisoned          "WAL is poisoned: a previous append failed and the log is no longer durable"
// Only Io has a cause (its operating-system error).
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/io_error.hpp"
#include "wal/lsn.hpp"

namespace zelk::wal {

class WalError {
 public:
  enum class Kind : std::uint8_t {
    Io = 0,
    Encode,
    Decode,
    CrcMismatch,
    Truncated,
    UnknownKind,
    BadSegmentHeader,
    Malformed,
    AlreadyOpen,
    Poisoned,
  };

  static WalError io(util::IoError cause);
  // The memory `what` needed could not be had ("WAL record decoding"): an
  // Io error of kind OutOfMemory, "{what} ran out of memory". Never damage.
  static WalError out_of_memory(std::string_view what) { return io(util::IoError::out_of_memory(what)); }
  // An I/O error from an errno value, its text prefixed with what was being
  // done ("create segment /db/0000000001.wal: No space left on device (os
  // error 28)").
  static WalError io_errno(int err, const std::string& context);
  static WalError encode(std::string text);
  static WalError decode(std::string text);
  static WalError crc_mismatch(Lsn lsn, std::uint32_t expected, std::uint32_t actual);
  static WalError truncated(std::uint64_t expected, std::uint64_t actual);
  static WalError unknown_kind(std::uint8_t byte);
  static WalError bad_segment_header(std::string text);
  static WalError malformed(std::string text);
  static WalError already_open(std::string dir);
  static WalError poisoned();

  Kind kind() const noexcept { return kind_; }
  // The carried text of Encode, Decode, BadSegmentHeader and Malformed, the
  // directory of AlreadyOpen; empty otherwise.
  const std::string& text() const noexcept { return text_; }
  const std::optional<util::IoError>& io_cause() const noexcept { return io_; }
  // CrcMismatch: the record's lsn, the stored and the computed CRC.
  Lsn lsn() const noexcept { return lsn_; }
  std::uint64_t expected() const noexcept { return expected_; }
  std::uint64_t actual() const noexcept { return actual_; }
  // UnknownKind: the kind byte.
  std::uint8_t kind_byte() const noexcept { return static_cast<std::uint8_t>(expected_); }

  // Whether the error says the log's bytes are damaged or inconsistent
  // (every variant from Encode to Malformed).
  bool is_corruption() const noexcept {
    return kind_ >= Kind::Encode && kind_ <= Kind::Malformed;
  }
  // The failed allocation an Io error reports, or nullptr.
  const util::IoError* memory_failure() const noexcept {
    return kind_ == Kind::Io && io_ ? io_->memory_failure() : nullptr;
  }

  std::string display() const;
  // Variant name and fields: Truncated { expected: 4, actual: 2 }.
  std::string debug() const;
  // The display text of the I/O cause of an Io error; empty otherwise.
  std::vector<std::string> causes() const;

  friend bool operator==(const WalError& a, const WalError& b) noexcept;

 private:
  explicit WalError(Kind kind) noexcept : kind_(kind) {}

  Kind kind_;
  std::string text_;
  std::optional<util::IoError> io_;
  Lsn lsn_;
  std::uint64_t expected_ = 0;
  std::uint64_t actual_ = 0;
};

std::ostream& operator<<(std::ostream& out, const WalError& error);

template <class T>
using WalResult = std::expected<T, WalError>;

}  // namespace zelk::wal
