// WalWriteScope: arms a recorder for one writing statement and finishes it:
// commits the events on success, aborts them on failure (poisoning the
// recorder with the scope's text when the failed statement had already
// recorded events into a graph that others see). A scope left without
// finish (its statement threw: ran out of memory) aborts as a failure does,
// so that the next statement finds the recorder disarmed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wal/recorder/wal_recorder.hpp"

namespace zelk::wal {

struct WalWriteOutcome {
  bool committed = false;
  std::optional<Lsn> lsn;                    // with capture, when committed
  std::vector<store::MutationEvent> events;  // with capture, when committed
};

class WalWriteScope {
 public:
  // Arms the recorder; its failure is WalBufferedCommitError::Arm. A scope
  // made this way has no poison text (its statement runs on a private copy
  // of the graph).
  static std::expected<WalWriteScope, WalBufferedCommitError> arm(
      std::shared_ptr<WalRecorder> recorder);
  // The same, with the text that poisons the recorder if the statement
  // fails after recording events.
  static std::expected<WalWriteScope, WalBufferedCommitError> arm_with_poison(
      std::shared_ptr<WalRecorder> recorder, std::string poison_text);

  // Aborts (statement failed) or commits (with capture: the lsn and a copy
  // of the events), then fails with Poisoned when the recorder reports a
  // reason. A commit error is Commit(WalCommitError::Commit).
  std::expected<WalWriteOutcome, WalBufferedCommitError> finish(bool failed, bool capture) &&;

  WalWriteScope(WalWriteScope&& other) noexcept = default;
  WalWriteScope& operator=(WalWriteScope&&) = delete;
  ~WalWriteScope();

 private:
  explicit WalWriteScope(std::shared_ptr<WalRecorder> recorder) : recorder_(std::move(recorder)) {}
  // Disarms the recorder after a failed statement, poisoning it with the
  // scope's text when the statement had recorded events.
  void abort_failed() noexcept;

  std::shared_ptr<WalRecorder> recorder_;
  bool has_poison_ = false;
  std::string poison_;
};

}  // namespace zelk::wal
