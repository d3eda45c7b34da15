#include "database/fork_hold.hpp"

#include <mutex>
#include <new>
#include <shared_mutex>

#include "database/change_feed/change_hub.hpp"
#include "database/database.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

namespace {

// The database's log, if it keeps one.
const wal::Wal* log_of(const Database& db) noexcept {
  return db.wal_recorder() ? db.wal_recorder()->wal().get() : nullptr;
}

}  // namespace

void DatabaseForkHold::join() noexcept {
  if (member_) return;
  member_.emplace(util::fork_guard::Hooks{
      .prepare = &prepare, .parent = &parent, .child = &child, .object = this});
}

util::fork_guard::Hooks DatabaseForkHold::hooks() const noexcept {
  return member_ ? member_->hooks() : util::fork_guard::Hooks{};
}

void DatabaseForkHold::prepare(void* self) noexcept {
  Database& db = static_cast<DatabaseForkHold*>(self)->db_;
  db.live_.mutex_.lock();
  if (db.recorder_) db.recorder_->lock_state_for_fork();
  db.plan_cache_.mutex_.lock();
  db.change_hub_->mutex_.lock();
  for (const auto& subscriber : db.change_hub_->subscribers_) subscriber->lock_for_fork();
  db.checkpoint_failure_mutex_.lock();
  if (const wal::Wal* log = log_of(db)) log->lock_health_for_fork();
}

void DatabaseForkHold::parent(void* self) noexcept {
  Database& db = static_cast<DatabaseForkHold*>(self)->db_;
  if (const wal::Wal* log = log_of(db)) log->unlock_health_for_fork();
  db.checkpoint_failure_mutex_.unlock();
  for (const auto& subscriber : db.change_hub_->subscribers_) subscriber->unlock_for_fork();
  db.change_hub_->mutex_.unlock();
  db.plan_cache_.mutex_.unlock();
  if (db.recorder_) db.recorder_->unlock_state_for_fork();
  db.live_.mutex_.unlock();
}

// The locks were taken in prepare under the parent's id of this thread:
// they are made anew rather than released (a reader-writer lock released
// under another id would count a reader out instead). The recorder's state
// lock is a plain mutex this very thread took: released.
void DatabaseForkHold::child(void* self) noexcept {
  Database& db = static_cast<DatabaseForkHold*>(self)->db_;
  if (const wal::Wal* log = log_of(db)) log->renew_health_for_fork();
  new (&db.checkpoint_failure_mutex_) std::mutex();
  for (const auto& subscriber : db.change_hub_->subscribers_) subscriber->renew_for_fork();
  new (&db.change_hub_->mutex_) std::mutex();
  new (&db.plan_cache_.mutex_) std::mutex();
  if (db.recorder_) db.recorder_->unlock_state_for_fork();
  new (&db.live_.mutex_) std::shared_mutex();
  if (!util::fork_guard::held_by_forking_thread(db.writer_)) new (&db.writer_) WriterMutex();
}

}  // namespace zelk::database
