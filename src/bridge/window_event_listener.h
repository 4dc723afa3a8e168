// The shell's window-event listener: it saves window state when the main or
// the focus window is asked to close or destroyed, and takes the focus
// window with the main window.
#pragma once

#include "bridge/window_labels.h"
#include "bridge/window_state_mask.h"
#include "platform/window.h"
#include "platform/window_event.h"

namespace talvion::bridge {

// The mask of every save that the listener asks for.
inline constexpr WindowStateMask LISTENER_SAVE_MASK = WINDOW_STATE_MASK_SIZE_POSITION;

// Acts on close attempts and destructions of "main" and "focus" only; never
// holds a close back; drops every failure.
void on_shell_window_event(const platform::ShellWindow& window, const platform::WindowEvent& event);

}  // namespace talvion::bridge
