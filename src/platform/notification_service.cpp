/*
 * Keeps the process-wide notification service behind a lock, creating a default that refuses every
 * notification on first use, and counts the notifications still on their way to show().
 * flush_notifications waits for that count to reach zero, then gives the installed service
 * whatever remains of the same overall bound.
 */
#include "platform/notification_service.h"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

namespace talvion::platform {

namespace {

class NoNotificationService final : public NotificationService {
 public:
  std::expected<void, std::string> show(const ToastRequest&) override {
    return std::unexpected(std::string("no notification service"));
  }
};

std::mutex service_lock;
std::shared_ptr<NotificationService>& current_service() {
  static std::shared_ptr<NotificationService> service;
  return service;
}

}  // namespace

void set_notification_service(std::shared_ptr<NotificationService> service) {
  std::lock_guard guard(service_lock);
  current_service() = std::move(service);
}

std::shared_ptr<NotificationService> notification_service() {
  std::lock_guard guard(service_lock);
  // Installing null leaves the slot empty, so the next lookup installs a fresh refusing default.
  if (!current_service()) current_service() = std::make_shared<NoNotificationService>();
  return current_service();
}

namespace {

std::mutex under_way_lock;
std::condition_variable under_way_changed;
std::size_t under_way = 0;

}  // namespace

NotificationUnderWay::NotificationUnderWay() {
  std::lock_guard guard(under_way_lock);
  ++under_way;
}

// The moved-from object stops holding, so only one of the pair decrements the count, and the move
// adds nothing to it.
NotificationUnderWay::NotificationUnderWay(NotificationUnderWay&& other) noexcept
    : held_(std::exchange(other.held_, false)) {}

NotificationUnderWay::~NotificationUnderWay() {
  if (!held_) return;
  {
    std::lock_guard guard(under_way_lock);
    --under_way;
  }
  // Waiters are woken after the lock is released, and they recheck under_way == 0.
  under_way_changed.notify_all();
}

void flush_notifications() {
  const auto due = std::chrono::steady_clock::now() + NOTIFICATION_FLUSH_BOUND;
  {
    std::unique_lock guard(under_way_lock);
    (void)under_way_changed.wait_until(guard, due, [] { return under_way == 0; });
  }
  // The time the first wait used is taken off the bound: with a 2000 ms bound, waiting 1500 ms
  // leaves 500 ms for the service's flush, and a negative remainder is clamped to zero.
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  (void)notification_service()->flush(std::max(left, std::chrono::milliseconds(0)));
}

}  // namespace talvion::platform
