// The notification service on Linux: the freedesktop notification service
// (org.freedesktop.Notifications) on the D-Bus session bus, through GIO.
//
// Every D-Bus call goes out asynchronously from one thread of the service's
// own, so a notification service that is slow or never answers holds no
// caller and no worker of the async run time. The owner of the service's
// name is watched; its capabilities are asked once and kept while it owns
// the name. While nobody owns it the bus is asked to start the service, and
// notifications wait for an owner to appear. They reach the service in the
// order they were sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/notification_queue.h"
#include "platform/notification_service.h"

namespace talvion::platform {

class LinuxNotificationService : public NotificationService {
 public:
  // The outcome of one notification: success, or GIO's error text.
  using Outcome = NotificationQueue::Outcome;

  // Talks to the session bus, or to the bus at `bus_address` when one is
  // given (a private bus, for instance).
  explicit LinuxNotificationService(std::optional<std::string> bus_address = std::nullopt);
  // Cancels the calls still waiting for an answer and ends the thread.
  ~LinuxNotificationService() override;
  LinuxNotificationService(const LinuxNotificationService&) = delete;
  LinuxNotificationService& operator=(const LinuxNotificationService&) = delete;

  // Queues the notification (notification_queue.h says how long it may
  // wait) and returns at once: the product name as the
  // sender, its icon name as the icon (its installed file, where the
  // program runs installed), the "desktop-entry" hint, the title
  // and body lines; silence and sound become the "suppress-sound" and
  // "sound-name" hints. Fails only when the notification cannot be queued
  // (see above); what the service answers is not waited for, and a
  // notification it does not take is dropped without a word.
  std::expected<void, std::string> show(const ToastRequest& request) override;

  // Sends every notification queued and not yet sent at once, asking no
  // answer, and waits at most `bound` for the bus to have taken them and
  // the ones under way: a service that is slow or stopped still gets them,
  // from the bus, once it reads again.
  bool flush(std::chrono::milliseconds bound) override;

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

}  // namespace talvion::platform
