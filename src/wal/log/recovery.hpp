// Recovery of an existing log directory: every segment is read and checked
// in id order, committed transactions are collected (or handed to a sink as
// each commit is read), unfinished and aborted ones dropped, a torn tail is
// cut off the last segment, and the active segment is reopened for
// appending.
//
// What recovery repairs, and nothing else:
//  - a torn tail of the last segment: a torn write leaves the start of
//    what was written and nothing after it, so the first record that
//    cannot be read is cut with everything after it when its bytes are the
//    start of a record as the log writes it (a whole, true header whose
//    length runs past the written bytes, a payload that reads event by
//    event up to where they stop; zeros at the end of the file, where a
//    write's data never reached the disk, count as not written), or when
//    none of the log's own records follow it (damaged bytes at the very
//    end). A damaged record followed by an intact record of the log (a
//    record without payload, as every committed transaction ends with,
//    with a later lsn, past where the damaged record's payload ends when
//    that can be read) refuses the open (Malformed, naming the segment and
//    both offsets), whatever the damaged record's own bytes say, so a
//    damaged length never silently drops the commits after it. Record
//    images inside a torn transaction's data are part of its payload, not
//    records of the log; a torn write is recognised in one reading of its
//    bytes, whatever they hold;
//  - a newest segment that is empty or shorter than its header with no
//    valid header, after an unsealed one (a crash while rotation created
//    it): it is removed (a whole, intact header of another format version
//    is refused instead).
// Everything else (LSN order, missing or duplicate TxBegin, checkpoint
// order, a damaged header, damage in an earlier segment, a segment missing
// between the first and the last, a sealed last segment: rotation creates
// and forces the next segment before it seals the current one, so the
// segment after it is lost) refuses the open and leaves the files
// untouched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "store/mutation.hpp"
#include "wal/errors.hpp"
#include "wal/lsn.hpp"
#include "wal/segment/segment_dir.hpp"
#include "wal/segment/segment_writer.hpp"

namespace zelk::wal {

// Takes the events of each committed transaction above the replay bound as
// soon as its commit record is read, transactions in commit order, so that
// recovery holds only the transactions still pending (as their records'
// bytes), never the events of the whole log. The events come one at a
// time, decoded as they are handed over, in their log order; committed_end
// follows a transaction's last. A transaction handed over stays handed over
// when recovery later refuses the open: the taker applies it to a graph
// that a refused open throws away.
class CommitSink {
 public:
  virtual ~CommitSink() = default;
  virtual void committed_event(store::MutationEvent&& event) = 0;
  virtual void committed_end() {}
};

struct TornTailInfo {
  std::filesystem::path segment;  // where reading stopped
  std::uint64_t offset = 0;       // the end of the last whole record there
  WalError error;                 // what stopped it
};

struct ReplayOutcome {
  // The events of every committed transaction above the replay bound, in
  // commit order (one transaction's events in their log order); empty when
  // recovery handed them to a CommitSink.
  std::vector<store::MutationEvent> events;
  Lsn highest_lsn;  // of any record read; 0 when none
  // The base lsn of the oldest segment: the log holds no record below it.
  // Above 1, the records before it were removed by checkpoints and are in
  // a snapshot.
  Lsn log_start;
  std::optional<Lsn> checkpoint;  // the last checkpoint's snapshot lsn
  std::optional<TornTailInfo> torn_tail;  // cut off during this recovery
};

struct RecoveredLog {
  ReplayOutcome outcome;
  SegmentWriter writer;  // the active segment, ready for appends
  SegmentId active_id = 0;
  SegmentId oldest_id = 0;
};

// The first segment of a fresh log: "0000000001.wal" with base lsn
// `first_lsn` (1, or past a loaded snapshot's position), created and forced,
// then the directory forced.
WalResult<SegmentWriter> open_fresh_segment(const std::filesystem::path& dir, Lsn first_lsn = Lsn(1));

// Refuses (Malformed) a listing with an id missing between its first and
// last segment, naming it: a lost segment, never a state the log writes.
// Checked before anything in the directory is changed.
WalResult<void> check_segment_ids(const std::filesystem::path& dir,
                                  const std::vector<SegmentEntry>& entries);

// Refuses, with the error `refuse_uncovered_start` makes of where it
// starts, a log whose oldest segment starts past replay_bound + 1: its
// beginning was removed by checkpoints, and no loaded snapshot holds it.
// Without `refuse_uncovered_start` any start is accepted. Checked before
// anything in the directory is changed.
WalResult<void> check_log_start(const std::vector<SegmentEntry>& entries, Lsn replay_bound,
                                const std::function<WalError(Lsn)>& refuse_uncovered_start);

// Removes a newest segment left empty or header-less by a crash during
// rotation; answers the remaining entries. After a sealed segment such a
// file lost its header (rotation forces it before sealing the one before):
// refused (Malformed, naming both), nothing removed.
WalResult<std::vector<SegmentEntry>> drop_unborn_segment(const std::filesystem::path& dir,
                                                         std::vector<SegmentEntry> entries);

// Recovers the listed segments (at least one). Records at or below
// `replay_bound` are read and checked but not applied. With a `sink`, each
// committed transaction goes to it as its commit is read, and the outcome's
// events stay empty.
WalResult<RecoveredLog> recover_segments(const std::filesystem::path& dir,
                                         const std::vector<SegmentEntry>& entries,
                                         Lsn replay_bound, CommitSink* sink = nullptr);

}  // namespace zelk::wal
