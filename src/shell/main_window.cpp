/*
 * Builds the dashboard window from a textual address. It parses the address, fills in the default
 * settings, then sets the title, the logical sizes, the bridge start script and the user agent
 * before building. Either failure stops the program with a message.
 */
#include "shell/main_window.h"

#include <string>
#include <utility>

#include "base/fatal_stop.h"
#include "bridge/bridge_init_script.h"
#include "bridge/window_labels.h"
#include "platform/window.h"
#include "url/url.h"

namespace talvion::shell {

void build_main_window(const platform::ApplicationHandle& app, std::string_view dashboard_url,
                       std::string_view user_agent) {
  auto address = url::parse_url(dashboard_url);
  if (!address) base::stop_with_message("invalid CORVANE_URL", address.error().debug_form());

  auto settings = platform::new_window_settings(app, std::string(bridge::MAIN_WINDOW_LABEL),
                                                std::move(*address));
  settings.title = MAIN_WINDOW_TITLE;
  // Both sizes are logical pixels: 1280 by 800 at the start, and never smaller than 180 by 260.
  settings.content_size = {1280, 800};
  settings.min_content_size = {180, 260};
  // Because this goes into the window's own start scripts, the bridge script runs after the
  // platform's scripts, the plugins' scripts and the page API scripts.
  settings.start_scripts.emplace_back(bridge::bridge_init_script());
  settings.user_agent = std::string(user_agent);

  auto window = platform::build_window(std::move(settings));
  if (!window) {
    // The error's debug form goes along with the fixed message.
    base::stop_with_message("failed to build the Talvion main window", window.error().debug_form());
  }
  // The application owns the window; later code finds it by its label, so
  // this handle just ends here.
}

}  // namespace talvion::shell
