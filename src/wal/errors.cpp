/*
 * Builds each log error through a named factory and renders it either as a sentence for people or
 * as a variant with its fields. The variants share one set of fields, so the kind decides what the
 * text and the two numbers mean, and a reader must check it first. Factories leave the fields they
 * do not use at their defaults, which equality depends on.
 */
#include "wal/errors.hpp"

#include <cstdio>
#include <ostream>

#include "util/debug_text.hpp"

namespace zelk::wal {

namespace {

// Pads to eight digits, so 0x1a2b becomes "00001a2b". The cast keeps 32 bits, enough for the CRCs
// passed in, and eight digits plus the terminator fit the buffer.
std::string hex8(std::uint64_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", static_cast<unsigned>(v));
  return buf;
}

}  // namespace

WalError WalError::io(util::IoError cause) {
  WalError e(Kind::Io);
  e.io_ = std::move(cause);
  return e;
}

WalError WalError::io_errno(int err, const std::string& context) {
  util::IoError cause = util::IoError::from_errno(err);
  // Only the message changes; whatever else from_errno recorded about the error stays as it was.
  cause.message = context + ": " + cause.message;
  return io(std::move(cause));
}

WalError WalError::encode(std::string text) {
  WalError e(Kind::Encode);
  e.text_ = std::move(text);
  return e;
}

WalError WalError::decode(std::string text) {
  WalError e(Kind::Decode);
  e.text_ = std::move(text);
  return e;
}

// The 32-bit CRCs are widened into the shared 64-bit fields, so narrowing them again in hex8 loses
// nothing.
WalError WalError::crc_mismatch(Lsn lsn, std::uint32_t expected, std::uint32_t actual) {
  WalError e(Kind::CrcMismatch);
  e.lsn_ = lsn;
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

WalError WalError::truncated(std::uint64_t expected, std::uint64_t actual) {
  WalError e(Kind::Truncated);
  e.expected_ = expected;
  e.actual_ = actual;
  return e;
}

WalError WalError::unknown_kind(std::uint8_t byte) {
  WalError e(Kind::UnknownKind);
  // The byte travels in the shared number field, and kind_byte() narrows it back.
  e.expected_ = byte;
  return e;
}

WalError WalError::bad_segment_header(std::string text) {
  WalError e(Kind::BadSegmentHeader);
  e.text_ = std::move(text);
  return e;
}

WalError WalError::malformed(std::string text) {
  WalError e(Kind::Malformed);
  e.text_ = std::move(text);
  return e;
}

WalError WalError::already_open(std::string dir) {
  WalError e(Kind::AlreadyOpen);
  e.text_ = std::move(dir);
  return e;
}

WalError WalError::poisoned() { return WalError(Kind::Poisoned); }

std::string WalError::display() const {
  // Each case returns and there is no default, so a compiler can warn when a new kind is not
  // handled. The empty string at the end is reached only by a value outside the enum.
  switch (kind_) {
    case Kind::Io: return "WAL I/O error: " + (io_ ? io_->display() : std::string());
    case Kind::Encode: return "WAL record could not be encoded: " + text_;
    case Kind::Decode: return "WAL record could not be decoded: " + text_;
    case Kind::CrcMismatch:
      return "WAL record CRC mismatch at lsn " + lsn_.display() + ": expected 0x" +
             hex8(expected_) + ", got 0x" + hex8(actual_);
    case Kind::Truncated:
      return "WAL record truncated: expected " + std::to_string(expected_) + " bytes, got " +
             std::to_string(actual_);
    case Kind::UnknownKind: return "unknown WAL record kind: " + std::to_string(expected_);
    case Kind::BadSegmentHeader: return "WAL segment header is malformed: " + text_;
    case Kind::Malformed: return "WAL structure is malformed: " + text_;
    case Kind::AlreadyOpen:
      return "database directory is locked by another process or live handle: " + text_;
    case Kind::Poisoned:
      return "WAL is poisoned: a previous append failed and the log is no longer durable";
  }
  return {};
}

std::string WalError::debug() const {
  switch (kind_) {
    case Kind::Io: return "Io(" + (io_ ? io_->debug() : std::string()) + ")";
    case Kind::Encode: return "Encode(" + util::debug_quote(text_) + ")";
    case Kind::Decode: return "Decode(" + util::debug_quote(text_) + ")";
    // CRCs appear in decimal here but in hex in display(): stored 10 and computed 255 read
    // "expected: 10, actual: 255" here and 0x0000000a and 0x000000ff there.
    case Kind::CrcMismatch:
      return "CrcMismatch { lsn: " + lsn_.debug() + ", expected: " + std::to_string(expected_) +
             ", actual: " + std::to_string(actual_) + " }";
    case Kind::Truncated:
      return "Truncated { expected: " + std::to_string(expected_) +
             ", actual: " + std::to_string(actual_) + " }";
    case Kind::UnknownKind: return "UnknownKind(" + std::to_string(expected_) + ")";
    case Kind::BadSegmentHeader: return "BadSegmentHeader(" + util::debug_quote(text_) + ")";
    case Kind::Malformed: return "Malformed(" + util::debug_quote(text_) + ")";
    case Kind::AlreadyOpen: return "AlreadyOpen { dir: " + util::debug_quote(text_) + " }";
    case Kind::Poisoned: return "Poisoned";
  }
  return {};
}

std::vector<std::string> WalError::causes() const {
  // At most one entry, and its text is already part of what display() returns for the same error.
  if (kind_ == Kind::Io && io_) return {io_->display()};
  return {};
}

bool operator==(const WalError& a, const WalError& b) noexcept {
  // Compares the fields without regard to kind, which works because unused ones hold equal
  // defaults. Checking has_value on both sides here is what allows b.io_ to be dereferenced below
  // once a.io_ is known to be set.
  if (a.kind_ != b.kind_ || a.text_ != b.text_ || a.lsn_ != b.lsn_ ||
      a.expected_ != b.expected_ || a.actual_ != b.actual_ || a.io_.has_value() != b.io_.has_value()) {
    return false;
  }
  // The message includes the context added by io_errno, so the same errno met on two different
  // paths gives unequal errors.
  return !a.io_ || (a.io_->kind == b.io_->kind && a.io_->message == b.io_->message);
}

std::ostream& operator<<(std::ostream& out, const WalError& error) { return out << error.debug(); }

}  // namespace zelk::wal
