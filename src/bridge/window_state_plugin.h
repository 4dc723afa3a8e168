// The window-state facility as the application registers it: the
// ShellPlugin "window-state" that carries the facility's steps. It has no
// start script; its page module, PageShellApi.windowState, is
// src/platform/js/page_api_window_state.js, one of the platform's page API
// scripts (platform/page_api_scripts.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/window_state_mask.h"
#include "platform/plugin.h"

namespace talvion::bridge {

// Without a file name the facility keeps ".window-state.json".
platform::ShellPlugin make_window_state_plugin(WindowStateMask mask,
                                               std::vector<std::string> deny_list,
                                               std::optional<std::string> file_name);

}  // namespace talvion::bridge
