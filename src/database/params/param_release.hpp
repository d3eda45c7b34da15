// Frees the parameter trees of bulk statements on a worker thread.
//
// A bulk load hands a statement a list of many thousands of maps; freeing
// that tree costs the calling thread several hundred instructions per map
// once the statement is done. ParamRelease takes the map after the writer
// lock is released and, when the map holds a list of at least
// kBulkParamItems items, frees it on a thread of its own while the caller
// goes on (converting the next batch, typically). Smaller maps are freed at
// once on the calling thread.
//
// At most one tree is pending: handing over the next large tree first waits
// for the previous one to be freed, so at most one tree beyond the caller's
// own is alive at any time. drain() (and the destructor) wait for the
// pending tree; the database drains when it closes.
//
// Fork: the worker belongs to the process that started it. A child process
// (which has no such thread) never waits for it: it frees its own trees on
// the calling thread and forgets the parent's pending one (its memory is the
// parent's copy, left alone).
#pragma once

#include <cstddef>
#include <mutex>
#include <thread>

#include <sys/types.h>

#include "executor/value/zelk_value.hpp"

namespace zelk::database {

class ParamRelease {
 public:
  // A parameter map with a list of at least this many items is freed on the
  // worker thread.
  static constexpr std::size_t kBulkParamItems = 10'000;

  ParamRelease() = default;
  ~ParamRelease();
  ParamRelease(const ParamRelease&) = delete;
  ParamRelease& operator=(const ParamRelease&) = delete;

  // Takes the map and frees it: on the worker when it is large (after the
  // previous pending tree has been freed), else here.
  void release(executor::ValueMap params) noexcept;
  // Waits until no tree is pending.
  void drain() noexcept;

  // Whether `params` holds a list of at least kBulkParamItems items.
  static bool is_bulk(const executor::ValueMap& params) noexcept;

 private:
  // Waits for (or, in a forked child, forgets) the pending tree. The mutex
  // is held.
  void settle_locked() noexcept;

  std::mutex mutex_;
  std::thread worker_;
  pid_t worker_pid_ = 0;
};

}  // namespace zelk::database
