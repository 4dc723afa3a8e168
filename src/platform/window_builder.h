// Building a window whose label is already taken into use (by build_window
// or by a page's window-creation command). Internal to the platform.
#pragma once

#include <expected>
#include <memory>

#include "platform/application_error.h"
#include "platform/window.h"

namespace talvion::platform {

class AppState;
class WindowCore;

// Builds the native window on the event loop (from any thread), then runs the
// plugins' window-created steps on the calling thread. On failure the label
// is given up again.
std::expected<ShellWindow, ApplicationError> build_reserved_window(
    const std::shared_ptr<WindowCore>& core, WindowSettings settings);

// The main-frame start scripts of a page view, in order: the backend's
// transport, the platform's own (labels, callbacks), the plugins', the page
// API scripts, then the window's own.
std::vector<std::string> page_view_start_scripts(const AppState& state, std::string_view label,
                                                 const std::vector<std::string>& own_scripts);

// Called when a window has been forgotten: ends the event loop when no
// window is left.
void after_window_gone(AppState& state, bool none_left);

}  // namespace talvion::platform
