// Opening, writing and damaging log directories in tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "wal/log/wal.hpp"
#include "wal/segment/record.hpp"
#include "wal/segment/segment_header.hpp"
#include "wal_test_util.hpp"

namespace zelk::wal::testing {

// A configuration whose flusher never fires during a test.
inline WalConfig quiet_config(const fs::path& dir, std::uint64_t target = 8388608) {
  WalConfig c;
  c.dir = dir;
  c.segment_target_bytes = target;
  c.group_commit_interval_ms = 3600 * 1000;
  return c;
}

inline WalOpened open_ok(const WalConfig& config, Lsn bound = Lsn(0)) {
  auto opened = Wal::open(config, bound);
  if (!opened) {
    ADD_FAILURE() << "open failed: " << opened.error().display();
    throw std::runtime_error(opened.error().display());
  }
  return std::move(*opened);
}

inline WalError open_error(const WalConfig& config, Lsn bound = Lsn(0)) {
  auto opened = Wal::open(config, bound);
  if (opened) {
    ADD_FAILURE() << "open succeeded";
    return WalError::poisoned();
  }
  return opened.error();
}

inline Lsn commit_ok(Wal& wal, std::vector<store::MutationEvent> events) {
  auto r = wal.commit_tx_lsn(std::move(events));
  if (!r || !*r) {
    ADD_FAILURE() << "commit failed";
    return Lsn(0);
  }
  return **r;
}

// One-event transactions: SetNodeProperty(i, "n", i) for i in [from, to).
inline std::vector<store::MutationEvent> numbered(std::uint64_t i) {
  return {store::MutationEvent::SetNodeProperty{i, store::intern("n"),
                                                store::PropertyValue(static_cast<std::int64_t>(i))}};
}

inline std::vector<std::uint64_t> numbers_of(const std::vector<store::MutationEvent>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) {
    if (const auto* s = e.get_if<store::MutationEvent::SetNodeProperty>()) out.push_back(s->node_id);
  }
  return out;
}

// A batch handed over one event at a time. Each pass over it produces the
// events of `passes` at its number (the last list for every later pass), so
// that a test can make the writing pass differ from the sizing pass; it can
// also fail or throw at one event of one pass.
class ListSource final : public EventSource {
 public:
  struct Stop {
    std::size_t pass = 0;
    std::size_t event = 0;
    bool throws = false;  // throws std::runtime_error, else answers Encode "stopped"
  };

  explicit ListSource(std::vector<store::MutationEvent> events,
                      std::optional<Stop> stop = std::nullopt)
      : ListSource(std::vector<std::vector<store::MutationEvent>>{std::move(events)}, stop) {}
  explicit ListSource(std::vector<std::vector<store::MutationEvent>> passes,
                      std::optional<Stop> stop = std::nullopt)
      : passes_(std::move(passes)), stop_(stop) {}

  WalResult<void> for_each(const Each& each) const override {
    const std::size_t pass = passes_run_++;
    const auto& events = passes_[std::min(pass, passes_.size() - 1)];
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (stop_ && stop_->pass == pass && stop_->event == i) {
        if (stop_->throws) throw std::runtime_error("the source threw");
        return std::unexpected(WalError::encode("stopped"));
      }
      if (auto r = each(events[i]); !r) return r;
    }
    return {};
  }

  std::size_t passes_run() const { return passes_run_; }

 private:
  std::vector<std::vector<store::MutationEvent>> passes_;
  std::optional<Stop> stop_;
  mutable std::size_t passes_run_ = 0;
};

// A segment file built from records.
inline Bytes segment_bytes(Lsn base, const std::vector<WalRecord>& records, bool sealed = false) {
  auto header = encode_segment_header(base, sealed);
  Bytes out(header.begin(), header.end());
  for (const auto& r : records) {
    if (!append_record(out, r)) throw std::runtime_error("record does not encode");
  }
  return out;
}

// TxBegin, one batch, TxCommit at n, n+1, n+2.
inline std::vector<WalRecord> tx(std::uint64_t n, std::vector<store::MutationEvent> events) {
  return {WalRecord::tx_begin(Lsn(n)), WalRecord::batch(Lsn(n + 1), Lsn(n), std::move(events)),
          WalRecord::tx_commit(Lsn(n + 2), Lsn(n))};
}

inline std::vector<WalRecord> concat(std::vector<WalRecord> a, const std::vector<WalRecord>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace zelk::wal::testing
