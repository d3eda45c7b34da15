/*
 * Ties one statement to one arming of the recorder, so that an armed scope ends in a commit or an
 * abort. Holding recorder_ is the duty to finish: finish gives it up on either path, a move passes
 * it to the new scope, and the destructor aborts only if it is still held.
 */
#include "wal/recorder/wal_write_scope.hpp"

namespace zelk::wal {

std::expected<WalWriteScope, WalBufferedCommitError> WalWriteScope::arm(
    std::shared_ptr<WalRecorder> recorder) {
  // A failure returns before any scope exists, so no destructor disarms what this call did not
  // arm.
  if (auto r = recorder->arm(); !r) {
    return std::unexpected(WalBufferedCommitError::arm(std::move(r.error())));
  }
  return WalWriteScope(std::move(recorder));
}

std::expected<WalWriteScope, WalBufferedCommitError> WalWriteScope::arm_with_poison(
    std::shared_ptr<WalRecorder> recorder, std::string poison_text) {
  if (auto r = recorder->arm(); !r) {
    return std::unexpected(WalBufferedCommitError::arm(std::move(r.error())));
  }
  WalWriteScope scope(std::move(recorder));
  scope.has_poison_ = true;
  scope.poison_ = std::move(poison_text);
  return scope;
}

WalWriteScope::~WalWriteScope() {
  if (recorder_) abort_failed();
}

void WalWriteScope::abort_failed() noexcept {
  // Emptied first, so the destructor that runs after finish finds nothing left to abort.
  const std::shared_ptr<WalRecorder> recorder = std::move(recorder_);
  if (has_poison_) {
    recorder->abort_poisoning(poison_);
  } else {
    (void)recorder->abort();
  }
}

std::expected<WalWriteOutcome, WalBufferedCommitError> WalWriteScope::finish(bool failed,
                                                                             bool capture) && {
  // Kept for the last check: the scope itself is finished from here on (a
  // commit takes the armed buffer first, so a commit that throws leaves
  // the recorder disarmed).
  const std::shared_ptr<WalRecorder> recorder = recorder_;
  WalWriteOutcome outcome;
  if (failed) {
    abort_failed();
  } else {
    // Otherwise the destructor would abort after the commit, and could disarm a statement armed
    // since.
    recorder_.reset();
    if (capture) {
      auto captured = recorder->commit_capture();
      if (!captured) {
        return std::unexpected(
            WalBufferedCommitError::commit(WalCommitError::commit(std::move(captured.error()))));
      }
      if (*captured) {
        outcome.committed = true;
        outcome.lsn = (*captured)->first;
        outcome.events = std::move((*captured)->second);
      }
    } else {
      auto committed = recorder->commit();
      if (!committed) {
        return std::unexpected(
            WalBufferedCommitError::commit(WalCommitError::commit(std::move(committed.error()))));
      }
      outcome.committed = !*committed;
    }
  }
  // Checked on both paths. Even after a successful commit the log's health may give a reason, so
  // Poisoned from here does not mean that the events missed the log.
  if (auto reason = recorder->poisoned_reason()) {
    return std::unexpected(WalBufferedCommitError::poisoned(std::move(*reason)));
  }
  return outcome;
}

}  // namespace zelk::wal
