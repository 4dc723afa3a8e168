// The notification service on Linux: the freedesktop notification service
// (org.freedesktop.Notifications) on the D-Bus session bus, through GIO.
//
// Every D-Bus call goes out asynchronously from one thread of the service's
// own, so a notification service that is slow or never answers holds no
// caller and no worker of the async run time. The service's capabilities
// are asked once and kept until the bus name changes owner.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/notification_service.h"

namespace talvion::platform {

// How many notifications may wait for the notification service at once
// (queued, waiting for its capabilities, or sent and not yet answered).
// Past it a notification is refused at once instead of queued.
inline constexpr std::size_t MAX_PENDING_NOTIFICATIONS = 64;

class LinuxNotificationService : public NotificationService {
 public:
  // The outcome of one notification: success, or GIO's error text.
  using Outcome = std::move_only_function<void(std::expected<void, std::string>)>;

  // Talks to the session bus, or to the bus at `bus_address` when one is
  // given (a private bus, for instance).
  explicit LinuxNotificationService(std::optional<std::string> bus_address = std::nullopt);
  // Cancels the calls still waiting for an answer and ends the thread.
  ~LinuxNotificationService() override;
  LinuxNotificationService(const LinuxNotificationService&) = delete;
  LinuxNotificationService& operator=(const LinuxNotificationService&) = delete;

  // Queues the title and body lines and returns at once; silence and sound
  // become the service's "suppress-sound" and "sound-name" hints. Fails only
  // when the notification cannot be queued (MAX_PENDING_NOTIFICATIONS wait
  // already); what the service answers is not waited for.
  std::expected<void, std::string> show(const ToastRequest& request) override;

  // The same, and `done` gets the outcome of the Notify call, on the
  // service's thread (it must not destroy the service). When the
  // notification cannot be queued, `done` is not called and the error is
  // returned.
  std::expected<void, std::string> send(ToastRequest request, Outcome done);

 private:
  class Worker;
  std::unique_ptr<Worker> worker_;
};

// The freedesktop sound-theme name that stands for a named toast sound
// ("IM", "Mail", "Alarm3", "Call", ...), or none for a name it has no
// counterpart for.
std::optional<std::string_view> freedesktop_sound_name(std::string_view sound);

// Escapes "&", "<" and ">" for a service that reads markup in the body.
std::string escape_body_markup(std::string_view text);

}  // namespace talvion::platform
