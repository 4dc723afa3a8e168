// The notifications on their way to the desktop notification service: what
// the bounds admit, the order they go out in, how many are under way at
// once, how long they wait for a service to appear, and the hand-over at
// the end of the program. It knows nothing of the bus: the D-Bus client
// (LinuxNotificationService) drives it from its thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/notification_service.h"

namespace talvion::platform {

// How the shell waits for the notification service. Notifications go out
// in order, at most MAX_CALLS_UNDER_WAY calls unanswered at once, the rest
// waiting in the shell's queue: a service answers its calls one after the
// other, and a call that waits behind many others (some daemons take tens of
// milliseconds for each) could run out of its D-Bus time-out while the
// service works through them. Only a slow service costs notifications:
// while the oldest waiting one has waited SLOW_SERVICE_MS, at most
// MAX_PENDING_NOTIFICATIONS may wait and a further one is refused. However
// fast the service, at most MAX_QUEUED_NOTIFICATIONS wait at once.
inline constexpr std::size_t MAX_CALLS_UNDER_WAY = 8;
inline constexpr std::size_t MAX_PENDING_NOTIFICATIONS = 64;
inline constexpr unsigned SLOW_SERVICE_MS = 1000;
inline constexpr std::size_t MAX_QUEUED_NOTIFICATIONS = 1024;
// A notification sent while nobody owns the service's name (and the bus
// starts nobody for it) waits that long for an owner to appear.
inline constexpr unsigned SERVICE_APPEAR_WAIT_MS = 10000;

// What a notification gets once the queue is closing.
inline constexpr std::string_view QUEUE_CLOSING_TEXT =
    "the notification service connection is closing";

// The path of one notification:
//
//   received      submit() puts it among the received (the bounds are
//     |           checked there) and wakes the client's thread, which
//     v           admits it to the waiting ones, in the order of submission.
//   ready         Waiting, until fewer than MAX_CALLS_UNDER_WAY are under
//     |           way (the client also waits there for what it must know
//     v           of the service, or for a service to appear).
//   under way     Sent. Answered, or failed: done. Sent to nobody: back
//     |           among the waiting, in its place.
//     v
//   done          Its outcome goes to its `done`, and it stops counting
//                 against the bounds. One that has waited
//                 SERVICE_APPEAR_WAIT_MS for a service fails.
//
// Only the front of the waiting ones is ever sent, so notifications reach
// the service in the order they were submitted. At the end of the program,
// flush() has the client hand every waiting one over at once and waits for
// it to say it has.
class NotificationQueue {
 public:
  using Clock = std::chrono::steady_clock;
  // The outcome of one notification: success, or the error text.
  using Outcome = std::move_only_function<void(std::expected<void, std::string>)>;
  struct Job {
    ToastRequest request;
    Outcome done;
    Clock::time_point submitted;
    std::uint64_t order = 0;          // place in the order of submission
    std::optional<bool> body_markup;  // the client's, decided for the current service
  };

  // `wake` has the client's thread look at the queue (woken()); it is
  // called under the queue's lock, once until the thread has looked.
  explicit NotificationQueue(std::move_only_function<void()> wake) : wake_(std::move(wake)) {}
  NotificationQueue(const NotificationQueue&) = delete;
  NotificationQueue& operator=(const NotificationQueue&) = delete;

  // --- Callers, on any thread.

  // Receives a notification, or refuses it: closing, or past the bounds.
  std::expected<void, std::string> submit(ToastRequest request, Outcome done,
                                          Clock::time_point now = Clock::now());
  // Asks the client to hand every waiting notification over, and waits at
  // most `bound` for it to be done (true; true at once when closing).
  bool flush(std::chrono::milliseconds bound);
  // Refuses every later notification; true when it was open.
  bool close();

  // --- The client's thread.

  // The client's thread looks at the queue: the flush it must now serve,
  // when one was asked for (its ticket, for flush_done).
  std::optional<std::uint64_t> woken();
  // The notifications received since, in the order of submission; each is
  // then admitted (wait) or finished.
  std::deque<Job> take_received();
  void wait(Job job) { waiting_.push_back(std::move(job)); }

  // The front of the waiting ones, or none.
  Job* next() { return waiting_.empty() ? nullptr : &waiting_.front(); }
  bool may_send() const { return !waiting_.empty() && under_way_ < MAX_CALLS_UNDER_WAY; }
  // Takes the front one out: it is under way.
  Job send_next();
  // A notification under way was answered: done, with `error` or not.
  void answered(Job& job, std::optional<std::string> error);
  // A notification under way found no service: back in its place.
  void wait_again(Job job);

  // Every waiting one, or each that has not decided it.
  template <typename Step>
  void for_each_waiting(Step step) {
    for (Job& job : waiting_) step(job);
  }
  // When the oldest waiting one was submitted.
  std::optional<Clock::time_point> oldest_waiting() const;
  // Fails with `text` the waiting ones that have waited
  // SERVICE_APPEAR_WAIT_MS at `now`; true when none waits any more.
  bool expire(Clock::time_point now, const std::string& text);
  // Every waiting one, taken out to be handed over; each is then finished.
  std::deque<Job> take_waiting();
  // Fails every waiting one with `text`.
  void fail_waiting(const std::string& text);
  // Gives the notification its outcome: success, or the error text.
  void finish(Job& job, std::optional<std::string> error);
  // The hand-over that `ticket` asked for is done.
  void flush_done(std::uint64_t ticket);

 private:
  std::move_only_function<void()> wake_;

  // Shared with the callers.
  std::mutex lock_;
  std::deque<Job> received_;
  std::uint64_t next_order_ = 0;
  bool wake_scheduled_ = false;
  bool closing_ = false;
  bool flush_asked_ = false;
  std::uint64_t flushes_asked_ = 0;
  std::uint64_t flushes_done_ = 0;
  std::condition_variable flushed_;
  // When each notification submitted and not finished was submitted.
  std::multiset<Clock::time_point> waiting_since_;

  // The client's thread's own.
  std::deque<Job> waiting_;
  std::size_t under_way_ = 0;
};

}  // namespace talvion::platform
