/*
 * Saves window geometry through the registered window-state facility when the main or focus window
 * is asked to close or is destroyed. Every other event and window is ignored. When the main window
 * goes, the focus window is destroyed right after the save.
 */
#include "bridge/window_event_listener.h"

#include <utility>

#include "bridge/window_state_facility.h"

namespace talvion::bridge {

void on_shell_window_event(const platform::ShellWindow& window,
                           const platform::WindowEvent& event) {
  if (!std::holds_alternative<platform::CloseRequested>(event) &&
      !std::holds_alternative<platform::Destroyed>(event)) {
    return;
  }
  const std::string& label = window.label();
  if (label == MAIN_WINDOW_LABEL) {
    const platform::ApplicationHandle app = window.app_handle();
    // Saved first, so the focus window's geometry comes from the live window.
    (void)persist_window_state(app, LISTENER_SAVE_MASK);
    auto focus = platform::find_window_by_label(app, FOCUS_WINDOW_LABEL);
    // No focus window is open, so the save above was all there was to do.
    if (!focus) return;
    (void)platform::destroy_window(*focus);
    return;
  }
  if (label == FOCUS_WINDOW_LABEL) {
    (void)persist_window_state(window.app_handle(), LISTENER_SAVE_MASK);
  }
}

}  // namespace talvion::bridge
