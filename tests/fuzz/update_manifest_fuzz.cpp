// Any answer body, read as JSON and decoded as a release manifest, must not
// crash; a manifest that decodes must hold a well-formed entry and a
// version whose text reads back to the same version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/semver.h"
#include "base/strict_json.h"
#include "update/update_manifest.h"
#include "url/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace talvion;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = base::read_json_strict(text, base::JSON_DEPTH_LIMIT, base::RepeatedMember::LaterWins);
  if (!json) return 0;
  auto manifest = update::decode_update_manifest(*json);
  if (!manifest) {
    if (manifest.error().empty()) std::abort();
    return 0;
  }
  auto again = base::parse_version(manifest->version.to_string());
  if (!again || base::compare_versions(*again, manifest->version) != 0) std::abort();
  if (manifest->platforms.has_value() == manifest->entry.has_value()) std::abort();
  if (manifest->entry && !url::parse_url(manifest->entry->url)) std::abort();
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) {
      if (!url::parse_url(entry.url)) std::abort();
    }
  }
  return 0;
}
