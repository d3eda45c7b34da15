// The group flusher: one background thread per open log that forces the log
// every interval, so that all commits of one interval share one force.
//
// The thread holds only a weak reference to the log between cycles. A
// failed force stores "bg fsync failed: {}" in the log's health cell (the
// first reason wins) and ends the thread; the log then refuses commits until
// it is reopened. Dropping the handle stops the thread promptly (the wait is
// interrupted) and joins it, or detaches it when the handle is dropped on
// the flusher thread itself (it held the log's last reference).
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace zelk::wal {

class Wal;

class GroupFlusherHandle {
 public:
  struct StopSignal {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
  };

  GroupFlusherHandle(std::shared_ptr<StopSignal> signal, std::thread thread) noexcept
      : signal_(std::move(signal)), thread_(std::move(thread)) {}
  GroupFlusherHandle(const GroupFlusherHandle&) = delete;
  GroupFlusherHandle& operator=(const GroupFlusherHandle&) = delete;
  ~GroupFlusherHandle();

 private:
  std::shared_ptr<StopSignal> signal_;
  std::thread thread_;
};

// Starts the thread. `interval` is raised to at least 1 ms. A thread that
// cannot be started is an InternalError ("failed to spawn thread").
std::unique_ptr<GroupFlusherHandle> spawn_group_flusher(std::weak_ptr<Wal> wal,
                                                        std::chrono::milliseconds interval);

}  // namespace zelk::wal
