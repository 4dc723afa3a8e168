/*
 * Checks is_local_content_address against a table. An http or https address is local only for the
 * exact host talvion.localhost, in any letter case and with any port. The talvion scheme is local
 * only with host localhost. Subdomains, longer hosts, other schemes and the empty string are not
 * local.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/local_content_address.h"

namespace talvion::platform {
namespace {

TEST(LocalContentAddress, IsThePlatformsOwnHostOrScheme) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"http://talvion.localhost/index.html", true},
      {"https://talvion.localhost/", true},
      {"http://TALVION.localhost/x", true},
      {"http://talvion.localhost:8080/", true},
      {"talvion://localhost/index.html", true},
      {"http://localhost/", false},
      {"http://x.talvion.localhost/", false},
      {"https://talvion.localhost.evil.example/", false},
      {"ftp://talvion.localhost/", false},
      {"talvion://other/index.html", false},
      {"talvion:index.html", false},
      {"file:///index.html", false},
      {"https://app.example/", false},
      {"", false},
  };
  // The address goes into the failure message to name the case.
  for (const auto& [address, local] : cases) {
    EXPECT_EQ(is_local_content_address(address), local) << address;
  }
}

}  // namespace
}  // namespace talvion::platform
