// The labels of the shell's two windows: the main window and the compact
// secondary window that the page capability script opens.
#pragma once

#include <string_view>

namespace talvion::bridge {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view FOCUS_WINDOW_LABEL = "focus";

}  // namespace talvion::bridge
