#include "platform/page_api_scripts.h"

#include "embedded/page_api_core_js.h"
#include "embedded/page_api_notification_js.h"
#include "embedded/page_api_updater_js.h"
#include "embedded/page_api_window_state_js.h"

namespace talvion::platform {

const PageApiScripts& page_api_scripts() {
  // Views of the compiled-in texts, in the order core, notification,
  // updater, window-state.
  static const PageApiScripts scripts = {
      embedded::page_api_core_js,
      embedded::page_api_notification_js,
      embedded::page_api_updater_js,
      embedded::page_api_window_state_js,
  };
  return scripts;
}

}  // namespace talvion::platform
