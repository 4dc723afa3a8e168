// The user agent of the main window's page view: a fixed desktop browser
// user agent followed by the product token the dashboard recognises.
#pragma once

#include <string>
#include <string_view>

namespace talvion::shell {

// Edge 131 on 64-bit Windows 10, whatever engine actually renders the page.
inline constexpr std::string_view EDGE_USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36 Edg/131.0.0.0";

// Fixed text: the version here is part of the token, not the package version.
inline constexpr std::string_view DESKTOP_UA_MARKER = "TalvionDesktop/0.1.0";

// EDGE_USER_AGENT, one blank, DESKTOP_UA_MARKER; 146 bytes.
std::string desktop_user_agent();

}  // namespace talvion::shell
