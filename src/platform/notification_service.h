// The system notification service, behind a small interface so that the
// freedesktop service over D-Bus (Linux) or the Windows one can serve.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace talvion::platform {

// One notification as the facility hands it over. `document` is the full
// toast document, built exactly as the target system expects it.
struct ToastRequest {
  std::string app_id;
  std::string title;
  std::string body;
  std::optional<std::string> sound;  // the sound name; none: silent
  bool silent = true;
  std::string document;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Shows the notification; the error is a display text. Any thread.
  virtual std::expected<void, std::string> show(const ToastRequest& request) = 0;
};

// Installs the implementation (thread-safe); null restores the default,
// which refuses every notification with "no notification service".
void set_notification_service(std::shared_ptr<NotificationService> service);
std::shared_ptr<NotificationService> notification_service();

}  // namespace talvion::platform
