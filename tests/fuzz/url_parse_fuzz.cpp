// Fuzzes the URL parser, with and without a base; a parsed URL must
// serialize to a text that parses back to itself, and the fast path for
// simple absolute addresses must agree with the full state machine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"
#include "url/url_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  using talvion::url::parse_url;
  static const auto base = parse_url("https://user:pw@example.org:8443/a/b/c?q#f");
  static const auto file_base = parse_url("file:///C:/dir/file");

  for (const talvion::url::Url* b :
       {static_cast<const talvion::url::Url*>(nullptr), &*base, &*file_base}) {
    auto u = parse_url(input, b);
    if (!u) {
      if (u.error().display_text().empty() || u.error().debug_form().empty()) std::abort();
      continue;
    }
    (void)u->origin();
    auto again = parse_url(u->href());
    if (!again || again->href() != u->href()) std::abort();
    if (u->href().substr(0, u->scheme().size()) != u->scheme()) std::abort();
  }
  if (auto fast = talvion::url::parse_simple_absolute(input)) {
    talvion::url::UrlRecord record;
    if (!talvion::url::basic_url_parse(input, nullptr, record, talvion::url::StateOverride::None)) {
      std::abort();
    }
    auto full = talvion::url::make_url(record);
    if (full.href() != fast->href() || full.host() != fast->host() || full.path() != fast->path() ||
        full.port() != fast->port() || full.query() != fast->query() ||
        full.fragment() != fast->fragment() || full.scheme() != fast->scheme()) {
      std::abort();
    }
  }
  return 0;
}
