// The real backend on Linux desktops: GTK 3 windows, each hosting one
// WebKitGTK 4.1 page view. This header includes no GTK or WebKit header, so
// the program's entry can install the backend without seeing either.
#pragma once

namespace talvion::platform {

// Makes the GTK backend and installs it for run_application. Call once, on
// the thread that will run the application (the process's main thread).
void install_gtk_backend();

}  // namespace talvion::platform
