// The real program: the shell on the GTK and WebKitGTK backend, with
// notifications going to the desktop's notification service on the session
// bus.
#include <memory>
#include <string>
#include <utility>

#include "context/context_settings.h"
#include "main/shell_main.h"
#include "platform/gtk/install_gtk_backend.h"
#include "platform/installer_launcher.h"
#include "platform/linux_notification_service.h"
#include "platform/notification_service.h"

int main() {
  // What the backend set for the shell itself stays in the shell: an
  // installer gets the environment the shell was given.
  // The windows' class names the installed desktop entry, the identifier.
  for (std::string& name :
       talvion::platform::install_gtk_backend(talvion::context::compiled_settings().identifier)) {
    talvion::platform::keep_out_of_installer_environment(std::move(name));
  }
  talvion::platform::set_notification_service(
      std::make_shared<talvion::platform::LinuxNotificationService>());
  talvion::main::shell_main();
  return 0;
}
