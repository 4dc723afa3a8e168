#include "platform/notification_service.h"

#include <cstdio>
#include <mutex>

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
  if (!current_service()) current_service() = std::make_shared<NoNotificationService>();
  return current_service();
}

void report_notification_not_shown(std::string_view reason) {
  std::fprintf(stderr, "notification not shown: %.*s\n", static_cast<int>(reason.size()),
               reason.data());
}

}  // namespace talvion::platform
