/*
 * Implements both sides of the notification queue: callers submit and flush under the lock, while
 * the client's thread moves received jobs into the waiting list, sends from its front and finishes
 * each. waiting_since_ keeps the submission time of every unfinished job, so submit can measure
 * how long the oldest has waited, and finish is the only step here that removes an entry from it.
 * Flush requests and their completion meet through two ticket counters and a condition variable.
 */
#include "platform/notification_queue.h"

#include <algorithm>
#include <utility>

namespace talvion::platform {

namespace {

std::string queue_full_text() {
  return "too many notifications are waiting for the notification service (at most " +
         std::to_string(MAX_PENDING_NOTIFICATIONS) + ")";
}

std::string queued_text() {
  return "too many notifications are queued for the notification service (at most " +
         std::to_string(MAX_QUEUED_NOTIFICATIONS) + ")";
}

}  // namespace

std::expected<void, std::string> NotificationQueue::submit(ToastRequest request, Outcome done,
                                                           Clock::time_point now) {
  std::lock_guard guard(lock_);
  if (closing_) return std::unexpected(std::string(QUEUE_CLOSING_TEXT));
  // The hard bound holds however fast the service is: with 1024 jobs unfinished, the next one is
  // refused.
  if (waiting_since_.size() >= MAX_QUEUED_NOTIFICATIONS) return std::unexpected(queued_text());
  // The soft bound: with at least 64 unfinished jobs, a new one is refused only once the oldest
  // (the multiset's first, smallest time point) has waited 1000 ms. For example, with 64
  // unfinished and the oldest submitted 1200 ms ago the job is refused; with the oldest submitted
  // 400 ms ago it is admitted.
  if (waiting_since_.size() >= MAX_PENDING_NOTIFICATIONS &&
      now - *waiting_since_.begin() >= std::chrono::milliseconds(SLOW_SERVICE_MS)) {
    return std::unexpected(queue_full_text());
  }
  waiting_since_.insert(now);
  received_.push_back(Job{std::move(request), std::move(done), now, next_order_++, std::nullopt});
  // wake_ runs only when no wake is outstanding, and woken() clears the flag, so a burst of
  // submissions wakes the client once.
  if (!std::exchange(wake_scheduled_, true)) wake_();
  return {};
}

bool NotificationQueue::flush(std::chrono::milliseconds bound) {
  std::unique_lock guard(lock_);
  if (closing_) return true;
  // Each flush takes a fresh ticket, and woken() hands the client only the latest one. Because the
  // predicate is flushes_done_ >= ticket, serving ticket 5 also releases the callers that wait on
  // tickets 3 and 4; false comes back when the bound passes first.
  const std::uint64_t ticket = ++flushes_asked_;
  flush_asked_ = true;
  if (!std::exchange(wake_scheduled_, true)) wake_();
  return flushed_.wait_for(guard, bound, [&] { return flushes_done_ >= ticket; });
}

bool NotificationQueue::close() {
  std::lock_guard guard(lock_);
  return !std::exchange(closing_, true);
}

std::optional<std::uint64_t> NotificationQueue::woken() {
  std::lock_guard guard(lock_);
  wake_scheduled_ = false;
  if (std::exchange(flush_asked_, false)) return flushes_asked_;
  return std::nullopt;
}

std::deque<NotificationQueue::Job> NotificationQueue::take_received() {
  std::deque<Job> jobs;
  std::lock_guard guard(lock_);
  jobs.swap(received_);
  return jobs;
}

NotificationQueue::Job NotificationQueue::send_next() {
  Job job = std::move(waiting_.front());
  waiting_.pop_front();
  ++under_way_;
  return job;
}

void NotificationQueue::answered(Job& job, std::optional<std::string> error) {
  --under_way_;
  finish(job, std::move(error));
}

void NotificationQueue::wait_again(Job job) {
  --under_way_;
  // The markup decision is dropped so that it is made again for whichever service takes the job
  // next.
  job.body_markup.reset();
  // The job goes back before the first job submitted after it, so the waiting list stays in
  // submission order.
  auto place = std::find_if(waiting_.begin(), waiting_.end(),
                            [&](const Job& other) { return other.order > job.order; });
  waiting_.insert(place, std::move(job));
}

std::optional<NotificationQueue::Clock::time_point> NotificationQueue::oldest_waiting() const {
  if (waiting_.empty()) return std::nullopt;
  return waiting_.front().submitted;
}

bool NotificationQueue::expire(Clock::time_point now, const std::string& text) {
  const auto limit = now - std::chrono::milliseconds(SERVICE_APPEAR_WAIT_MS);
  // Only the front is tested: the list is in submission order, so the first job younger than the
  // limit ends the loop.
  while (!waiting_.empty() && waiting_.front().submitted <= limit) {
    Job job = std::move(waiting_.front());
    waiting_.pop_front();
    finish(job, text);
  }
  return waiting_.empty();
}

std::deque<NotificationQueue::Job> NotificationQueue::take_waiting() {
  std::deque<Job> taken;
  taken.swap(waiting_);
  return taken;
}

void NotificationQueue::fail_waiting(const std::string& text) {
  for (Job& job : take_waiting()) finish(job, text);
}

void NotificationQueue::finish(Job& job, std::optional<std::string> error) {
  // The outcome callback runs before lock_ is taken, so it may call submit without blocking on
  // this lock.
  if (job.done) {
    if (error) {
      job.done(std::unexpected(std::move(*error)));
    } else {
      job.done({});
    }
  }
  std::lock_guard guard(lock_);
  // find yields a single iterator, so only one of several equal time points is erased; erasing by
  // value would drop every job submitted at the same instant.
  waiting_since_.erase(waiting_since_.find(job.submitted));
}

void NotificationQueue::flush_done(std::uint64_t ticket) {
  {
    std::lock_guard guard(lock_);
    // max keeps the count from going back when tickets are reported out of order.
    flushes_done_ = std::max(flushes_done_, ticket);
  }
  flushed_.notify_all();
}

}  // namespace talvion::platform
