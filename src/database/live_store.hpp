// LiveStore: the current graph version of a database and its version number.
//
// Readers take the read lock only to copy the reference to the current
// version and read the number that belongs to it; a version once handed out
// is never changed while anyone else holds it. A short read may instead run
// under the read lock without a reference (try_read_current). Writers
// replace the version under the write lock (store), or change it in place
// while holding the write lock throughout (WriteAccess), after making it
// exclusively owned. A caller that must not wait for a writer (one holding
// a lock other threads need meanwhile, such as the Python interpreter's)
// asks with try_current or try_read_current, which answer nothing at once
// while a writer holds the lock, and then waits elsewhere. Every replacement and every in-place run raises the
// number by one; it keys the plan cache.
//
// Lock order: the database's writer lock is always taken before the write
// lock here; readers never take the writer lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::database {

using GraphVersion = std::shared_ptr<const store::InMemoryGraph>;

// A graph version together with its version number.
struct VersionedGraph {
  GraphVersion graph;
  std::uint64_t version = 0;
};

class LiveStore {
 public:
  // `graph` becomes version 1.
  explicit LiveStore(std::shared_ptr<store::InMemoryGraph> graph);
  LiveStore(const LiveStore&) = delete;
  LiveStore& operator=(const LiveStore&) = delete;

  // The current version and its number, read together under the read lock.
  VersionedGraph current() const;
  // The same when the read lock can be had at once; nothing while a writer
  // holds the write lock (an in-place run holds it for its whole length).
  std::optional<VersionedGraph> try_current() const;
  GraphVersion graph() const;
  std::uint64_t version() const noexcept { return version_.load(std::memory_order_acquire); }
  // Answers `read(graph, version)` for the current version and its number
  // with the read lock held throughout, taking no reference to the version
  // (no count is raised and dropped): for a short read that waits on
  // nothing a writer holds. A writer waits until it returns. Nothing, with
  // `read` not called, when the read lock cannot be had at once.
  template <class Read>
  auto try_read_current(Read&& read) const
      -> std::optional<std::invoke_result_t<Read, const store::InMemoryGraph&, std::uint64_t>> {
    std::shared_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    const store::InMemoryGraph& graph = *graph_;
    return std::forward<Read>(read)(graph, version_.load(std::memory_order_acquire));
  }

  // Makes `graph` the current version and raises the number.
  void store(std::shared_ptr<store::InMemoryGraph> graph);

  // The write lock held for an in-place run.
  class WriteAccess {
   public:
    WriteAccess(const WriteAccess&) = delete;
    WriteAccess& operator=(const WriteAccess&) = delete;
    WriteAccess(WriteAccess&&) noexcept = default;

    // The current version, made exclusively owned first: when any reader
    // still holds it, the store's reference is replaced by a copy (which
    // carries no recorder; the caller installs what it needs).
    store::InMemoryGraph& exclusive();
    // The current version as it stands.
    const std::shared_ptr<store::InMemoryGraph>& current() const noexcept { return store_->graph_; }
    // Puts another version in place without raising the number.
    void replace(std::shared_ptr<store::InMemoryGraph> graph);
    void raise_version() noexcept { store_->version_.fetch_add(1, std::memory_order_acq_rel); }
    // Releases the write lock early; the access is of no further use.
    void unlock() { lock_.unlock(); }

   private:
    friend class LiveStore;
    explicit WriteAccess(LiveStore& store) : store_(&store), lock_(store.mutex_) {}
    LiveStore* store_;
    std::unique_lock<std::shared_mutex> lock_;
  };
  WriteAccess write() { return WriteAccess(*this); }

 private:
  friend class DatabaseForkHold;  // takes and remakes the lock around fork()
  mutable std::shared_mutex mutex_;
  std::shared_ptr<store::InMemoryGraph> graph_;
  std::atomic<std::uint64_t> version_{1};
};

}  // namespace zelk::database
