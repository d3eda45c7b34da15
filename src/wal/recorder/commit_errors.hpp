// The errors of the recorder's commit paths.
//
// WalCommitError: Commit(WalError) "WAL commit failed: {}", Flush(WalError)
// "WAL flush failed: {}"; its cause is the inner WalError.
//
// WalBufferedCommitError, the error of a transaction's commit and of the
// write scope:
//   Commit(WalCommitError)  the inner error's text unchanged
//   Arm(WalError)           "WAL arm failed: {}"
//   Poisoned(reason)        "WAL poisoned: {}"
//   ReplayPoisoned(reason)  "WAL poisoned during commit replay: {}" (the
//                           facade's, for a transaction whose buffered
//                           events could not be applied to the live graph
//                           after they reached the log)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wal/errors.hpp"

namespace zelk::wal {

class WalCommitError {
 public:
  enum class Kind : std::uint8_t { Commit, Flush };

  static WalCommitError commit(WalError e) { return WalCommitError(Kind::Commit, std::move(e)); }
  static WalCommitError flush(WalError e) { return WalCommitError(Kind::Flush, std::move(e)); }

  Kind kind() const noexcept { return kind_; }
  const WalError& inner() const noexcept { return inner_; }
  const util::IoError* memory_failure() const noexcept { return inner_.memory_failure(); }

  std::string display() const {
    return (kind_ == Kind::Commit ? "WAL commit failed: " : "WAL flush failed: ") + inner_.display();
  }
  std::string debug() const {
    return (kind_ == Kind::Commit ? "Commit(" : "Flush(") + inner_.debug() + ")";
  }
  std::vector<std::string> causes() const {
    std::vector<std::string> out{inner_.display()};
    for (auto& c : inner_.causes()) out.push_back(std::move(c));
    return out;
  }

  friend bool operator==(const WalCommitError&, const WalCommitError&) = default;

 private:
  WalCommitError(Kind kind, WalError inner) : kind_(kind), inner_(std::move(inner)) {}
  Kind kind_;
  WalError inner_;
};

class WalBufferedCommitError {
 public:
  enum class Kind : std::uint8_t { Commit, Arm, Poisoned, ReplayPoisoned };

  static WalBufferedCommitError commit(WalCommitError e) {
    WalBufferedCommitError out(Kind::Commit);
    out.commit_.emplace(std::move(e));
    return out;
  }
  static WalBufferedCommitError arm(WalError e) {
    WalBufferedCommitError out(Kind::Arm);
    out.wal_.emplace(std::move(e));
    return out;
  }
  static WalBufferedCommitError poisoned(std::string reason) {
    WalBufferedCommitError out(Kind::Poisoned);
    out.reason_ = std::move(reason);
    return out;
  }
  static WalBufferedCommitError replay_poisoned(std::string reason) {
    WalBufferedCommitError out(Kind::ReplayPoisoned);
    out.reason_ = std::move(reason);
    return out;
  }

  Kind kind() const noexcept { return kind_; }
  // The WalError inside Commit and Arm; null for the poisoned kinds.
  const WalError* wal_error() const noexcept {
    if (kind_ == Kind::Commit) return &(*commit_).inner();
    if (kind_ == Kind::Arm) return &(*wal_);
    return nullptr;
  }
  const WalCommitError* commit_error() const noexcept {
    return kind_ == Kind::Commit ? &(*commit_) : nullptr;
  }
  // The reason of the poisoned kinds.
  const std::string& reason() const noexcept { return reason_; }
  const util::IoError* memory_failure() const noexcept {
    const WalError* inner = wal_error();
    return inner != nullptr ? inner->memory_failure() : nullptr;
  }

  std::string display() const {
    switch (kind_) {
      case Kind::Commit: return (*commit_).display();
      case Kind::Arm: return "WAL arm failed: " + (*wal_).display();
      case Kind::Poisoned: return "WAL poisoned: " + reason_;
      case Kind::ReplayPoisoned: return "WAL poisoned during commit replay: " + reason_;
    }
    return {};
  }
  std::vector<std::string> causes() const {
    if (kind_ == Kind::Commit) {
      std::vector<std::string> out{(*commit_).display()};
      for (auto& c : (*commit_).causes()) out.push_back(std::move(c));
      return out;
    }
    if (kind_ == Kind::Arm) {
      std::vector<std::string> out{(*wal_).display()};
      for (auto& c : (*wal_).causes()) out.push_back(std::move(c));
      return out;
    }
    return {};
  }

 private:
  explicit WalBufferedCommitError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::optional<WalCommitError> commit_;
  std::optional<WalError> wal_;
  std::string reason_;
};

}  // namespace zelk::wal
