/*
 * Tells the platform's own content addresses from others: http(s) must name LOCAL_CONTENT_HOST,
 * and the custom scheme must name the host localhost.
 */
#include "platform/local_content_address.h"

namespace talvion::platform {

bool is_local_content_address(const url::Url& address) {
  const std::string_view scheme = address.scheme();
  if (scheme == "http" || scheme == "https") return address.host() == LOCAL_CONTENT_HOST;
  return scheme == LOCAL_CONTENT_SCHEME && address.host() == "localhost";
}

bool is_local_content_address(std::string_view address) {
  auto parsed = url::parse_url(address);
  // An address that fails to parse is never local.
  return parsed && is_local_content_address(*parsed);
}

}  // namespace talvion::platform
