/*
 * Decodes a release manifest from a JSON value into an UpdateManifest, producing the reader's
 * exact error texts. read_fields accepts either a six-element array in fixed order or an object
 * whose members are matched to FIELD_KEYS by name, with `name` standing for `version`. Both forms
 * go through read_field, which dispatches on the field's index into a Fields record.
 * decode_update_manifest then applies the checks that need several fields at once: it parses
 * pub_date as RFC 3339, and it requires the top-level url and signature only when no platforms map
 * is given. Each small reader returns std::expected carrying the error text, and TRY passes the
 * first failure straight out.
 */
#include "update/update_manifest.h"

#include <array>
#include <utility>

#include "base/try.h"
#include "url/url.h"

namespace talvion::update {

namespace {

using platform::JsonValue;

// What a value is, in the words of the reader's type errors.
std::string describe(const JsonValue& value) {
  // Each case yields the phrase placed after "invalid type: " or "invalid value: ". For example,
  // the integer 5 gives "integer `5`", and a string gives "string " followed by its dumped, quoted
  // form.
  switch (value.type()) {
    case JsonValue::value_t::null:
      return "null";
    case JsonValue::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case JsonValue::value_t::number_float: {
      std::string text = value.dump();
      // A float whose dump shows no point or exponent, such as "3", becomes "3.0" so that it reads
      // differently from an integer; "2.5" or "1e+20" stays as it is.
      if (text.find_first_of(".eE") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case JsonValue::value_t::string:
      return "string " + value.dump();
    case JsonValue::value_t::array:
      return "sequence";
    case JsonValue::value_t::object:
      return "map";
    case JsonValue::value_t::binary:
      return "byte array";
    case JsonValue::value_t::discarded:
      return "unit value";
  }
  // Any type value outside the listed cases falls back to the same phrase as discarded.
  return "unit value";
}

std::string missing_field(std::string_view key) {
  return "missing field `" + std::string(key) + "`";
}
std::string duplicate_field(std::string_view key) {
  return "duplicate field `" + std::string(key) + "`";
}

using Error = std::unexpected<std::string>;

std::expected<std::string, std::string> read_text(const JsonValue& value) {
  // Null, numbers, arrays and objects all fail here with "expected a string".
  if (!value.is_string()) return Error(invalid_type_text(value, "a string"));
  return value.get<std::string>();
}

std::expected<std::optional<std::string>, std::string> read_optional_text(const JsonValue& value) {
  // JSON null stands for an absent value; any other non-string is still a type error from
  // read_text.
  if (value.is_null()) return std::nullopt;
  return std::optional(TRY(read_text(value)));
}

std::expected<std::optional<std::string>, std::string> read_optional_url(const JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  return std::optional(TRY(read_url_value(value)));
}

// `version` (or its alias `name`): every leading lowercase "v" goes, the
// rest is a semantic version.
std::expected<base::SemVer, std::string> read_version(const JsonValue& value) {
  const std::string text = TRY(read_text(value));
  std::string_view rest = text;
  while (rest.starts_with('v')) rest.remove_prefix(1);
  return base::parse_version(rest);
}

std::expected<DownloadEntry, std::string> read_download_entry(const JsonValue& value) {
  std::optional<std::string> url;
  std::optional<std::string> signature;
  // A non-object, such as an array or a string, fails before any member is read; other member
  // names are ignored.
  if (!value.is_object()) return Error(invalid_type_text(value, "a download entry"));
  // Members in byte order: "signature" before "url".
  for (const auto& [key, member] : value.items()) {
    if (key == "signature") {
      signature = TRY(read_text(member));
    } else if (key == "url") {
      url = TRY(read_url_value(member));
    }
  }
  // url is checked before signature, so an entry lacking both reports the missing url.
  if (!url) return Error(missing_field("url"));
  if (!signature) return Error(missing_field("signature"));
  return DownloadEntry{std::move(*url), std::move(*signature)};
}

std::expected<std::optional<std::map<std::string, DownloadEntry>>, std::string> read_platforms(
    const JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return Error(invalid_type_text(value, "a map"));
  std::map<std::string, DownloadEntry> platforms;
  for (const auto& [key, member] : value.items()) {
    // The first invalid entry ends the whole read with that entry's error.
    platforms.emplace(key, TRY(read_download_entry(member)));
  }
  return std::optional(std::move(platforms));
}

// The fields as read, before the checks that need all of them.
struct Fields {
  // Every member is optional so that read_field can fill them in any order; the object form checks
  // afterwards that version is present.
  std::optional<base::SemVer> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, DownloadEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// Reads one field's value into `fields`; `index` follows the array form's order.
std::expected<void, std::string> read_field(std::size_t index, const JsonValue& value,
                                            Fields& fields) {
  // Index 5 and any larger index fall to default and read the signature; callers pass only indexes
  // below FIELD_KEYS.size().
  switch (index) {
    case 0: {
      fields.version = TRY(read_version(value));
      return {};
    }
    case 1: {
      fields.notes = TRY(read_optional_text(value));
      return {};
    }
    case 2: {
      fields.pub_date = TRY(read_optional_text(value));
      return {};
    }
    case 3: {
      fields.platforms = TRY(read_platforms(value));
      return {};
    }
    case 4: {
      // A present url must parse as an absolute URL and is stored in its serialized form.
      fields.url = TRY(read_optional_url(value));
      return {};
    }
    default: {
      fields.signature = TRY(read_optional_text(value));
      return {};
    }
  }
}

// The order here gives the array form's positions and the indexes that read_field switches on.
constexpr std::array<std::string_view, 6> FIELD_KEYS = {"version",   "notes", "pub_date",
                                                        "platforms", "url",   "signature"};

std::expected<Fields, std::string> read_fields(const JsonValue& value) {
  Fields fields;
  if (value.is_array()) {
    if (value.size() != FIELD_KEYS.size()) {
      return Error("invalid length " + std::to_string(value.size()) +
                   ", expected an update manifest of 6 values");
    }
    for (std::size_t i = 0; i < FIELD_KEYS.size(); ++i) {
      // Every position is read, including nulls for the optional fields; a null at position 0
      // fails, because version is not optional.
      TRY(read_field(i, value[i], fields));
    }
    return fields;
  }
  if (!value.is_object()) return Error(invalid_type_text(value, "an update manifest"));
  // The object keeps its members in byte order, so they are visited sorted,
  // each name once; `version` met again as its alias `name` is a duplicate,
  // found before its value is read.
  std::array<bool, 6> seen{};
  for (const auto& [key, member] : value.items()) {
    // index stays at size() when no listed key matches, which marks the key as unlisted.
    std::size_t index = FIELD_KEYS.size();
    for (std::size_t i = 0; i < FIELD_KEYS.size(); ++i) {
      if (key == FIELD_KEYS[i]) index = i;
    }
    // "name" maps to index 0, so an object with both "name" and "version" fails with duplicate
    // field `version`, raised when the later key in byte order is met.
    if (key == "name") index = 0;
    if (index == FIELD_KEYS.size()) continue;  // keys the format does not list
    if (seen[index]) return Error(duplicate_field(FIELD_KEYS[index]));
    seen[index] = true;
    TRY(read_field(index, member, fields));
  }
  // The array form always reads version at position 0, so only the object form can lack it.
  if (!fields.version) return Error(missing_field("version"));
  return fields;
}

}  // namespace

std::string invalid_type_text(const JsonValue& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value_text(const JsonValue& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

std::expected<std::string, std::string> read_url_value(const JsonValue& value) {
  const std::string text = TRY(read_text(value));
  auto url = url::parse_url(text);
  // The URL parser's own display text becomes the expected part of the message.
  if (!url) return Error(invalid_value_text(value, url.error().display_text()));
  // The stored text is the parser's serialization, not the input as written.
  return std::string(url->href());
}

std::expected<UpdateManifest, std::string> decode_update_manifest(const JsonValue& value) {
  auto fields = TRY(read_fields(value));
  UpdateManifest manifest;
  manifest.version = std::move(*fields.version);
  manifest.notes = std::move(fields.notes);
  // pub_date is kept as text until here, so its parse error can be prefixed with the field name.
  if (fields.pub_date) {
    auto date = base::parse_rfc3339(*fields.pub_date);
    if (!date) return Error("invalid value for `pub_date`: " + date.error());
    manifest.pub_date = *date;
  }
  // When platforms is present, the top-level url and signature are not checked, and entry stays
  // empty even if they were given.
  if (fields.platforms) {
    manifest.platforms = std::move(fields.platforms);
  } else {
    // A missing url is reported before a missing signature.
    if (!fields.url) return Error("the `url` field was not set on the updater response");
    if (!fields.signature) {
      return Error("the `signature` field was not set on the updater response");
    }
    manifest.entry = DownloadEntry{std::move(*fields.url), std::move(*fields.signature)};
  }
  return manifest;
}

}  // namespace talvion::update
