// Decides a call the way the platform does for a page at a given address:
// the address parsed once, local content told from it ("" stands for the
// application's own content).
#pragma once

#include <string_view>

#include "platform/access_authority.h"
#include "url/url.h"

namespace talvion::testing {

inline auto admit_page_call(const platform::AccessAuthority& authority, std::string_view key,
                            std::string_view window, std::string_view webview,
                            std::string_view page) {
  if (page.empty()) return authority.admit(key, window, webview, {true, nullptr});
  auto parsed = url::parse_url(page);
  return authority.admit(key, window, webview, platform::call_origin(parsed ? &*parsed : nullptr));
}

}  // namespace talvion::testing
