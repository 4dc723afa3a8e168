// The watch of the requests that end the program: the signals by which the
// session asks it to end, and the end of the display's connection. It runs
// on a thread of its own, so that a request is heard while the loop is
// blocked in a library's call (a session bus that does not answer holds
// GTK's and WebKit's start-up), and it bounds the time the exit steps may
// take after a request: past END_REQUEST_BOUND_MS the process ends without
// them, with the status it would have had.
#pragma once

#include <string>

namespace talvion::platform::gtk {

// How long the loop has, after an end request, to run the exit steps and
// end the process (the notifications' flush takes at most 2 s of it).
inline constexpr unsigned END_REQUEST_BOUND_MS = 5000;

// Installs handlers for `signals` (each only notes the signal for the
// watch's thread) and starts the thread. For each signal caught,
// `signalled` runs on the loop (the default main context) and the bound
// starts with status 0. Once, on the main thread, before the loop runs.
void start_end_watch(const int* signals, int count, void (*signalled)());

// Watches `socket`, the display connection's, for its other end's close:
// `lost` then runs on the loop and the bound starts with status
// `lost_status`. `lost_text` names the cause in the line of the bound.
void watch_display_socket(int socket, std::string lost_text, int lost_status, void (*lost)());

// The loop has found the display lost on its own (Xlib's error handler):
// the bound starts as for the socket's end. A bound already running keeps
// its time and takes the display's status.
void arm_display_bound();

// "ending without the exit steps, which did not finish within 5 s: SIGTERM".
std::string end_bound_line(const std::string& cause);

}  // namespace talvion::platform::gtk
