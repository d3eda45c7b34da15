/*
 * Numbers change batches, retains the recent ones and hands each to the subscribers' bounded
 * queues as a shared pointer. A subscriber with a full queue is cut off rather than waited for, so
 * a slow reader does not hold up publishing. `publish` takes the hub's mutex first and a
 * subscriber's inside it; code that needs both must keep that order.
 */
#include "database/change_feed/change_hub.hpp"

#include <string>
#include <utility>

namespace zelk::database::change_feed {

// ---- Subscriber ----------------------------------------------------------------

Subscriber::Offer Subscriber::offer(const SharedBatch& batch) {
  std::lock_guard lock(mutex_);
  if (disconnected_) return Offer::Disconnected;
  if (queue_.size() < capacity_) {
    const bool was_empty = queue_.empty();
    queue_.push_back(batch);
    ready_.notify_all();
    // Only the step from empty to non-empty triggers the waker, so a woken reader should drain the
    // queue until it gets an empty pointer.
    return was_empty ? Offer::QueuedFirst : Offer::Queued;
  }
  // Ending the subscription avoids a silent gap. With capacity 2, a third unread batch is refused
  // and the two queued ones stay readable.
  disconnected_ = true;
  lagged_ = true;
  ready_.notify_all();
  return Offer::Full;
}

// The caller must hold mutex_. Queued batches go out before the lag error; an empty pointer means
// nothing is queued.
std::expected<SharedBatch, ZelkError> Subscriber::pop_locked() {
  if (!queue_.empty()) {
    SharedBatch batch = std::move(queue_.front());
    queue_.pop_front();
    return batch;
  }
  if (lagged_) {
    return std::unexpected(ZelkError(ZelkErrorCode::ChangesLagged,
                                     "change subscriber fell behind and was disconnected"));
  }
  return SharedBatch();
}

std::expected<SharedBatch, ZelkError> Subscriber::try_next() {
  std::lock_guard lock(mutex_);
  return pop_locked();
}

std::expected<SharedBatch, ZelkError> Subscriber::wait_next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns at once if a batch is waiting or the subscriber is disconnected; the predicate also
  // absorbs spurious wakeups. A plain timeout ends in an empty pointer.
  ready_.wait_for(lock, timeout, [&] { return !queue_.empty() || disconnected_; });
  return pop_locked();
}

bool Subscriber::disconnected() const {
  std::lock_guard lock(mutex_);
  return disconnected_;
}

std::size_t Subscriber::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Leaves lagged_ as it is, so an ordinary close does not end in the lag error. The hub drops the
// subscriber at its next published batch.
void Subscriber::close() {
  std::lock_guard lock(mutex_);
  disconnected_ = true;
  ready_.notify_all();
}

// ---- ChangeHub -----------------------------------------------------------------

void ChangeHub::publish(std::optional<std::uint64_t> sequence, std::vector<Change> changes) {
  if (changes.empty()) return;
  std::lock_guard lock(mutex_);
  if (publishing_closed_) return;
  const std::uint64_t next = last_sequence_ + 1;
  // Keeps sequences strictly rising: after 7, a given 12 is used, while 5 or none becomes 8.
  last_sequence_ = sequence && *sequence >= next ? *sequence : next;
  auto batch = std::make_shared<const ChangeBatch>(ChangeBatch{last_sequence_, std::move(changes)});
  batches_.push_back(batch);
  while (batches_.size() > kBatchCapacity) {
    truncated_before_ = batches_.front()->sequence;
    batches_.pop_front();
  }
  std::vector<std::shared_ptr<Subscriber>> kept;
  kept.reserve(subscribers_.size());
  for (std::shared_ptr<Subscriber>& subscriber : subscribers_) {
    const Subscriber::Offer offered = subscriber->offer(batch);
    // The waker runs outside the subscriber's mutex.
    if (subscriber->waker_ &&
        (offered == Subscriber::Offer::QueuedFirst || offered == Subscriber::Offer::Full)) {
      // The hub's mutex is still held here, so a waker should be brief and not call back into the
      // hub.
      subscriber->waker_();
    }
    if (offered == Subscriber::Offer::Queued || offered == Subscriber::Offer::QueuedFirst) {
      kept.push_back(std::move(subscriber));
    }
  }
  subscribers_ = std::move(kept);
}

// Delivers only batches published from now on. To get earlier ones too, subscribe first, then call
// `batches_after` and skip repeats by sequence; the reverse order could miss a batch in between.
std::shared_ptr<Subscriber> ChangeHub::subscribe(std::size_t queue_capacity, std::function<void()> waker) {
  auto subscriber = std::make_shared<Subscriber>(queue_capacity, std::move(waker));
  std::lock_guard lock(mutex_);
  subscribers_.push_back(subscriber);
  return subscriber;
}

std::expected<std::vector<SharedBatch>, ZelkError> ChangeHub::batches_after(std::uint64_t after) const {
  std::lock_guard lock(mutex_);
  // If 10 was the last batch let go, after = 9 fails because 10 is missing, while after = 10
  // succeeds.
  if (after < truncated_before_) {
    return std::unexpected(ZelkError(
        ZelkErrorCode::ChangesTruncated,
        "change batches up to sequence " + std::to_string(truncated_before_) + " are no longer retained"));
  }
  std::vector<SharedBatch> out;
  for (const SharedBatch& batch : batches_) {
    if (batch->sequence > after) out.push_back(batch);
  }
  return out;
}

std::uint64_t ChangeHub::last_sequence() const {
  std::lock_guard lock(mutex_);
  return last_sequence_;
}

std::uint64_t ChangeHub::truncated_before() const {
  std::lock_guard lock(mutex_);
  return truncated_before_;
}

std::size_t ChangeHub::batch_count() const {
  std::lock_guard lock(mutex_);
  return batches_.size();
}

std::size_t ChangeHub::subscriber_count() const {
  std::lock_guard lock(mutex_);
  return subscribers_.size();
}

// A publish in progress finishes before this returns, and later ones do nothing. Subscribers stay
// connected and retained batches readable.
void ChangeHub::close_publishing() {
  std::lock_guard lock(mutex_);
  publishing_closed_ = true;
}

}  // namespace zelk::database::change_feed
