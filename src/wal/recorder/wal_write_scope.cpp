#include "wal/recorder/wal_write_scope.hpp"

namespace zelk::wal {

std::expected<WalWriteScope, WalBufferedCommitError> WalWriteScope::arm(
    std::shared_ptr<WalRecorder> recorder) {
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

std::expected<WalWriteOutcome, WalBufferedCommitError> WalWriteScope::finish(bool failed,
                                                                             bool capture) && {
  WalWriteOutcome outcome;
  if (failed) {
    auto aborted = recorder_->abort();
    if (has_poison_ && aborted && *aborted) {
      auto state = recorder_->state_lock();
      if (!state->poison) state->poison = poison_;
      state->armed = false;
      state->buffer.clear();
    }
  } else if (capture) {
    auto captured = recorder_->commit_capture();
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
    auto committed = recorder_->commit();
    if (!committed) {
      return std::unexpected(
          WalBufferedCommitError::commit(WalCommitError::commit(std::move(committed.error()))));
    }
    outcome.committed = !*committed;
  }
  if (auto reason = recorder_->poisoned_reason()) {
    return std::unexpected(WalBufferedCommitError::poisoned(std::move(*reason)));
  }
  return outcome;
}

}  // namespace zelk::wal
