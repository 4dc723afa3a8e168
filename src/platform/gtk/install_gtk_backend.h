// The real backend on Linux desktops: GTK 3 windows, each hosting one
// WebKitGTK 4.1 page view. This header includes no GTK or WebKit header, so
// the program's entry can install the backend without seeing either.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace talvion::platform {

// Makes the GTK backend and installs it for run_application. Call once, on
// the thread that will run the application (the process's main thread),
// before any other thread starts. Gives the names of the environment
// variables it set for the shell itself (WebKit's DMA-BUF renderer switch,
// on a machine without a render node): programs the shell starts must not
// take them for the user's own choice. The windows carry `application_id`
// as their X11 class (WM_CLASS, both parts) and Wayland application id, the
// names by which a desktop matches them to the desktop entry of that name;
// empty leaves GTK's own.
std::vector<std::string> install_gtk_backend(std::string_view application_id = {});

}  // namespace talvion::platform
