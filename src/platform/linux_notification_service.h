// The notification service on Linux: the freedesktop notification service
// (org.freedesktop.Notifications) on the D-Bus session bus, through GIO.
#pragma once

#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/notification_service.h"

typedef struct _GDBusConnection GDBusConnection;

namespace talvion::platform {

class LinuxNotificationService : public NotificationService {
 public:
  // Talks to the session bus, or to the bus at `bus_address` when one is
  // given (a private bus, for instance).
  explicit LinuxNotificationService(std::optional<std::string> bus_address = std::nullopt);
  ~LinuxNotificationService() override;
  LinuxNotificationService(const LinuxNotificationService&) = delete;
  LinuxNotificationService& operator=(const LinuxNotificationService&) = delete;

  // Sends the title and body lines; silence and sound become the service's
  // "suppress-sound" and "sound-name" hints. The error is GIO's text.
  std::expected<void, std::string> show(const ToastRequest& request) override;

 private:
  std::expected<GDBusConnection*, std::string> connection();

  std::optional<std::string> bus_address_;
  std::mutex lock_;
  GDBusConnection* connection_ = nullptr;
};

// The freedesktop sound-theme name that stands for a named toast sound
// ("IM", "Mail", "Alarm3", "Call", ...), or none for a name it has no
// counterpart for.
std::optional<std::string_view> freedesktop_sound_name(std::string_view sound);

// Escapes "&", "<" and ">" for a service that reads markup in the body.
std::string escape_body_markup(std::string_view text);

}  // namespace talvion::platform
