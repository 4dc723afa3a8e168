// How the platform answers a request for its own content: the request path is
// turned into a page key and looked up in the application's embedded pages,
// falling back to ".html", "/index.html" and finally "/index.html" at the root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app_context.h"

namespace talvion::platform {

struct EmbeddedContent {
  std::string key;  // the page key that answered, e.g. "/index.html"
  std::vector<std::uint8_t> bytes;
};

// The page key of a request path: one trailing "/" removed, percent escapes
// decoded, and the path's components joined by "/" behind a leading "/"
// ("/index.html" when nothing is left). Empty and "." components are dropped.
std::string embedded_content_key(std::string_view request_path);

// The page for `request_path`: its key, then the key with ".html" appended,
// then the key followed by "/index.html", then "/index.html".
std::optional<EmbeddedContent> find_embedded_content(const EmbeddedPages& pages,
                                                     std::string_view request_path);

}  // namespace talvion::platform
