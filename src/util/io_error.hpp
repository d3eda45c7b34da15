// An operating-system I/O failure: its kind (decoded from the error number)
// and its text. Shared by the log, the snapshot files and the facade.
#pragma once

#include <string>
#include <string_view>

namespace zelk::util {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  ConnectionRefused,
  ConnectionReset,
  HostUnreachable,
  NetworkUnreachable,
  ConnectionAborted,
  NotConnected,
  AddrInUse,
  AddrNotAvailable,
  NetworkDown,
  BrokenPipe,
  AlreadyExists,
  WouldBlock,
  NotADirectory,
  IsADirectory,
  DirectoryNotEmpty,
  ReadOnlyFilesystem,
  StaleNetworkFileHandle,
  InvalidInput,
  InvalidData,
  TimedOut,
  WriteZero,
  StorageFull,
  NotSeekable,
  FileTooLarge,
  ResourceBusy,
  Deadlock,
  CrossesDevices,
  TooManyLinks,
  InvalidFilename,
  ArgumentListTooLong,
  Interrupted,
  Unsupported,
  UnexpectedEof,
  OutOfMemory,
  Other,
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;

  // The kind for an errno value, as the platform decodes it.
  static IoErrorKind kind_from_errno(int err);
  // An error from an errno value; the text is the system's description
  // followed by " (os error N)".
  static IoError from_errno(int err);
  // The system's description of an errno value alone ("No such file or
  // directory").
  static std::string reason(int err);
  static IoError make(IoErrorKind kind, std::string message) { return {kind, std::move(message)}; }
  // The memory `what` needed could not be had ("snapshot load"): kind
  // OutOfMemory, text "{what} ran out of memory". A failed allocation is
  // reported so on every road, never as damaged input or a broken
  // invariant.
  static IoError out_of_memory(std::string_view what) {
    return {IoErrorKind::OutOfMemory, std::string(what) + " ran out of memory"};
  }
  // This error, when it says memory could not be had; nullptr otherwise.
  const IoError* memory_failure() const noexcept {
    return kind == IoErrorKind::OutOfMemory ? this : nullptr;
  }

  std::string display() const { return message; }
  std::string debug() const;
};

std::string_view io_error_kind_name(IoErrorKind kind);

}  // namespace zelk::util
