#include "database/fork_hold.hpp"

#include <mutex>
#include <new>
#include <shared_mutex>

#include "database/change_feed/change_hub.hpp"
#include "database/database.hpp"
#include "wal/recorder/wal_recorder.hpp"

namespace zelk::database {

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
  db.checkpoint_failure_mutex_.lock();
}

void DatabaseForkHold::parent(void* self) noexcept {
  Database& db = static_cast<DatabaseForkHold*>(self)->db_;
  db.checkpoint_failure_mutex_.unlock();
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
  new (&db.checkpoint_failure_mutex_) std::mutex();
  new (&db.change_hub_->mutex_) std::mutex();
  new (&db.plan_cache_.mutex_) std::mutex();
  if (db.recorder_) db.recorder_->unlock_state_for_fork();
  new (&db.live_.mutex_) std::shared_mutex();
  if (!util::fork_guard::held_by_forking_thread(db.writer_)) new (&db.writer_) std::mutex();
}

}  // namespace zelk::database
