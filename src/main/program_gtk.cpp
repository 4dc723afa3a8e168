// The real program: the shell on the GTK and WebKitGTK backend, with
// notifications going to the desktop's notification service on the session
// bus.
#include <memory>

#include "main/shell_main.h"
#include "platform/gtk/install_gtk_backend.h"
#include "platform/linux_notification_service.h"
#include "platform/notification_service.h"

int main() {
  talvion::platform::install_gtk_backend();
  talvion::platform::set_notification_service(
      std::make_shared<talvion::platform::LinuxNotificationService>());
  talvion::main::shell_main();
  return 0;
}
