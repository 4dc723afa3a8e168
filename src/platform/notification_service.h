// The system notification service, behind a small interface so that the
// freedesktop service over D-Bus (Linux) or the Windows one can serve.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
  // What a desktop notification service shows as the sender: the product
  // name, and the application identifier as its desktop entry.
  std::string app_name;
  std::string desktop_entry;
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

// The one line on standard error for a notification that is not shown after
// its page was told it was: "notification not shown: <reason>".
void report_notification_not_shown(std::string_view reason);

}  // namespace talvion::platform
