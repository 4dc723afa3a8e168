// The release manifest that a manifest address answers with, decoded from
// its JSON value with the reader's exact error texts.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/rfc3339.h"
#include "base/semver.h"
#include "platform/app_context.h"

namespace talvion::update {

// Where one platform's package is and how it is signed.
struct DownloadEntry {
  std::string url;        // serialized absolute URL
  std::string signature;  // base64 of the minisign signature file
};

struct UpdateManifest {
  base::SemVer version;  // leading lowercase "v" letters removed before parsing
  std::optional<std::string> notes;
  std::optional<base::DateTime> pub_date;
  // Platform key to entry; when present the top-level entry is not used.
  std::optional<std::map<std::string, DownloadEntry>> platforms;
  // The top-level `url` and `signature`, set only when `platforms` is absent.
  std::optional<DownloadEntry> entry;
};

// Decodes an object (keys visited in byte order) or an array of the six
// values version, notes, pub_date, platforms, url, signature. The error is
// the text the update task prints.
std::expected<UpdateManifest, std::string> decode_update_manifest(const platform::JsonValue& value);

// Reader texts shared with the configuration reader:
// "invalid type: <what the value is>, expected <expected>".
std::string invalid_type_text(const platform::JsonValue& value, std::string_view expected);
// "invalid value: <what the value is>, expected <expected>".
std::string invalid_value_text(const platform::JsonValue& value, std::string_view expected);
// An absolute URL from a JSON text, serialized; the error is the reader's text.
std::expected<std::string, std::string> read_url_value(const platform::JsonValue& value);

}  // namespace talvion::update
