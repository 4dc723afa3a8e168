// The real backend on Linux desktops: GTK 3 windows, each hosting one
// WebKitGTK 4.1 page view. This header includes no GTK or WebKit header, so
// the program's entry can install the backend without seeing either.
#pragma once

#include <string>
#include <vector>

namespace talvion::platform {

// Makes the GTK backend and installs it for run_application. Call once, on
// the thread that will run the application (the process's main thread),
// before any other thread starts. Gives the names of the environment
// variables it set for the shell itself (WebKit's DMA-BUF renderer switch,
// on a machine without a render node): programs the shell starts must not
// take them for the user's own choice.
std::vector<std::string> install_gtk_backend();

}  // namespace talvion::platform
