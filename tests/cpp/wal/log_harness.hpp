// Opening, writing and damaging log directories in tests.
#pragma once

#include <gtest/gtest.h>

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
