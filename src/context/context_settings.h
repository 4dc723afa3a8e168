// The values the build chooses (CMake cache variables, see
// cmake/settings.cmake) and the package version text, as the context is
// built from them.
#pragma once

#include <string_view>

namespace talvion::context {

// Every text is a view of compiled-in (or otherwise static) text.
struct ContextSettings {
  std::string_view identifier;      // reverse-domain form ending in "desktop"
  std::string_view web_host;        // the maker's web host, also the dashboard's host
  std::string_view tunnel_host;     // the development tunnel host
  std::string_view download_host;   // the host of the update manifest
  std::string_view package_name;    // the program's package name
  std::string_view updater_pubkey;  // base64 of the two-line minisign public-key file
  std::string_view version;         // the project's version, "0.1.0"
};

// The values this program was built with.
const ContextSettings& compiled_settings();

}  // namespace talvion::context
