// The system notification service, behind a small interface so that the
// freedesktop service over D-Bus (Linux) or the Windows one can serve.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace talvion::platform {

// How long the end of the program waits for the notification service's bus
// to take the notifications accepted so far; the program ends after that
// even when the bus has not taken them all.
inline constexpr std::chrono::milliseconds NOTIFICATION_FLUSH_BOUND{2000};

// One notification as the facility hands it over. `document` is the full
// toast document, built exactly as the target system expects it, and only
// for a service that reads it (see NotificationService); empty otherwise.
struct ToastRequest {
  std::string app_id;
  std::string title;
  std::string body;
  std::optional<std::string> sound;  // the sound name; none: silent
  bool silent = true;
  std::string document;
  // What a desktop notification service shows as the sender: the product
  // name, the desktop entry named after the application identifier, and
  // that entry's icon name.
  std::string app_name;
  std::string desktop_entry;
  std::string app_icon;
};

class NotificationService {
 public:
  virtual ~NotificationService() = default;
  // Shows the notification; the error is a display text. Any thread.
  virtual std::expected<void, std::string> show(const ToastRequest& request) = 0;
  // Whether show() reads the toast document: the Windows toast service
  // does, a desktop notification service takes the parts instead.
  virtual bool reads_toast_document() const { return false; }
  // Hands every notification accepted so far to the service before the
  // process ends, waiting at most `bound`; false when the bound ran out.
  // Any thread but the service's own.
  virtual bool flush(std::chrono::milliseconds bound) {
    (void)bound;
    return true;
  }
};

// Installs the implementation (thread-safe); null restores the default,
// which refuses every notification with "no notification service".
void set_notification_service(std::shared_ptr<NotificationService> service);
std::shared_ptr<NotificationService> notification_service();

// Held by a notification from the page's answer until it has been handed
// to the service's show(): the end of the program waits for it.
class NotificationUnderWay {
 public:
  NotificationUnderWay();
  ~NotificationUnderWay();
  NotificationUnderWay(NotificationUnderWay&& other) noexcept;
  NotificationUnderWay& operator=(NotificationUnderWay&&) = delete;

 private:
  bool held_ = true;
};

// Hands the accepted notifications over before the process ends: waits for
// those under way to the service, then flushes the installed service, at
// most NOTIFICATION_FLUSH_BOUND in all. Every way out of the program calls
// it.
void flush_notifications();

}  // namespace talvion::platform
