// The main window: the dashboard in a window labelled "main".
#pragma once

#include <string_view>

#include "platform/application_handle.h"

namespace talvion::shell {

inline constexpr std::string_view MAIN_WINDOW_TITLE = "Talvion";

// Parses the dashboard address and builds the main window on it with the
// page capability script and the given user agent. A dashboard address that
// does not parse ("invalid CORVANE_URL") and a window that cannot be built
// ("failed to build the Talvion main window") are fatal stops.
void build_main_window(const platform::ApplicationHandle& app, std::string_view dashboard_url,
                       std::string_view user_agent);

}  // namespace talvion::shell
