// The page capability script of the main window (bridge_init.js, compiled
// in): defines the page global __corvane_os__.
#pragma once

#include <string_view>

namespace talvion::bridge {

// The script text, referred to in place.
std::string_view bridge_init_script();

}  // namespace talvion::bridge
