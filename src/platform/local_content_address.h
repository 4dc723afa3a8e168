// The addresses of the application's own content, which the platform serves
// itself, and the test that tells such an address from any other.
#pragma once

#include <string_view>

#include "url/url.h"

namespace talvion::platform {

// The platform serves its own content under this custom scheme, as
// "talvion://localhost/index.html", and over http(s) on the host
// "talvion.localhost" (a name in the special-use domain of the local machine).
inline constexpr std::string_view LOCAL_CONTENT_SCHEME = "talvion";
inline constexpr std::string_view LOCAL_CONTENT_HOST = "talvion.localhost";

// True when `address` is a page the platform serves itself: http or https on
// LOCAL_CONTENT_HOST, or LOCAL_CONTENT_SCHEME on the host "localhost".
bool is_local_content_address(std::string_view address);
bool is_local_content_address(const url::Url& address);

}  // namespace talvion::platform
