// CatalogCell<Catalog>: how a graph holds its index or constraint catalogue.
// The catalogue is shared between copies of the graph and copied on the
// first write while another copy still shares it, so a change never shows
// in another graph version. A reader-writer lock guards the pointer: readers
// that run against the same graph version take it for reading, writers (who
// are also serialized by the database's writer lock) for writing.
//
// Copying a cell (cloning the graph) shares the catalogue; the copy has a
// lock of its own. In a forked child, a lock that a thread the child does
// not have held at the fork is made anew on first use
// (util::fork_guard::renew_if_inherited).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "store/cow/cow_ptr.hpp"
#include "util/fork_guard.hpp"
#include "util/sanitizer.hpp"

namespace zelk::store {

template <class Catalog>
class CatalogCell {
 public:
  CatalogCell() : catalog_(CowPtr<Catalog>::make()) {}
  explicit CatalogCell(Catalog catalog) : catalog_(CowPtr<Catalog>::make(std::move(catalog))) {}
  CatalogCell(const CatalogCell& other) : catalog_(other.share()) {}
  CatalogCell& operator=(const CatalogCell& other) {
    if (this != &other) {
      CowPtr<Catalog> shared = other.share();
      renew();
      std::unique_lock lock(mutex_);
      catalog_ = std::move(shared);
    }
    return *this;
  }
  // A graph, and with it this cell, often lives on the stack: the lock tells
  // the sanitizer of its end (see util::sanitizer::mutex_destroyed).
  ~CatalogCell() { util::sanitizer::mutex_destroyed(mutex_); }

  // The catalogue for reading while the guard lives.
  class ReadGuard {
   public:
    const Catalog& operator*() const noexcept { return *catalog_; }
    const Catalog* operator->() const noexcept { return catalog_; }

   private:
    friend class CatalogCell;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const Catalog* c)
        : lock_(std::move(lock)), catalog_(c) {}
    std::shared_lock<std::shared_mutex> lock_;
    const Catalog* catalog_;
  };

  // The catalogue for writing while the guard lives; private to this cell
  // (copied first when shared).
  class WriteGuard {
   public:
    Catalog& operator*() const noexcept { return *catalog_; }
    Catalog* operator->() const noexcept { return catalog_; }

   private:
    friend class CatalogCell;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, Catalog* c)
        : lock_(std::move(lock)), catalog_(c) {}
    std::unique_lock<std::shared_mutex> lock_;
    Catalog* catalog_;
  };

  ReadGuard read() const {
    renew();
    std::shared_lock lock(mutex_);
    const Catalog* c = catalog_.get();
    return ReadGuard(std::move(lock), c);
  }

  WriteGuard write() {
    renew();
    std::unique_lock lock(mutex_);
    Catalog* c = &catalog_.make_mut();
    return WriteGuard(std::move(lock), c);
  }

  // The current version, kept alive and unchanged for as long as it is held.
  CowPtr<Catalog> share() const {
    renew();
    std::shared_lock lock(mutex_);
    return catalog_;
  }

  // Replaces the whole catalogue (clearing a graph, loading a snapshot).
  void replace(Catalog catalog) {
    CowPtr<Catalog> fresh = CowPtr<Catalog>::make(std::move(catalog));
    renew();
    std::unique_lock lock(mutex_);
    catalog_ = std::move(fresh);
  }

 private:
  void renew() const noexcept { util::fork_guard::renew_if_inherited(made_in_, mutex_); }

  mutable std::shared_mutex mutex_;
  // The fork generation the lock was made in.
  mutable std::atomic<std::uint64_t> made_in_{util::fork_guard::generation()};
  CowPtr<Catalog> catalog_;
};

}  // namespace zelk::store
