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
  if (!address) base::stop_with_message("invalid CORVANE_URL", address.error().debug_name());

  auto settings = platform::new_window_settings(app, std::string(bridge::MAIN_WINDOW_LABEL),
                                                std::move(*address));
  platform::set_window_title(settings, std::string(MAIN_WINDOW_TITLE));
  platform::set_window_content_size(settings, {1280, 800});
  platform::set_window_min_content_size(settings, {180, 260});
  platform::add_page_start_script(settings, std::string(bridge::bridge_init_script()));
  platform::set_window_user_agent(settings, std::string(user_agent));

  auto window = platform::build_window(std::move(settings));
  if (!window) {
    base::stop_with_message("failed to build the Talvion main window", window.error().debug_form());
  }
  // The application owns the window; later code finds it by its label.
  platform::release_window_handle(std::move(*window));
}

}  // namespace talvion::shell
