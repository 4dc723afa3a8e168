// Decoding the release manifest, the packaging-kind marker and the version
// text that goes into manifest addresses.
#include <gtest/gtest.h>

#include <string>

#include "update/update_checker.h"
#include "update/update_manifest.h"

namespace talvion::update {
namespace {

using nlohmann::json;

// The decoded fields in one line, or the reader's error.
std::string summary(const json& value) {
  // Fields missing from the result print as placeholders: notes as "-", and pub_date as dated or
  // undated. Each platforms entry ends with a comma, and a top-level url and signature print as
  // entry=.
  auto manifest = decode_update_manifest(value);
  if (!manifest) return manifest.error();
  std::string text = manifest->version.to_string();
  text += " notes=" + manifest->notes.value_or("-");
  text += manifest->pub_date ? " dated" : " undated";
  if (manifest->platforms) {
    text += " platforms=";
    // Platform keys come out in the map's own order.
    for (const auto& [key, entry] : *manifest->platforms) {
      text += key + ":" + entry.url + ":" + entry.signature + ",";
    }
  }
  if (manifest->entry) text += " entry=" + manifest->entry->url + ":" + manifest->entry->signature;
  return text;
}

// nlohmann::json keeps object keys sorted, so fields are read in alphabetical order. The first
// field that fails decides the error. "name" is an alias for "version", and a leading "v" is
// dropped from the version text.
TEST(CheckManifest, DecodesFieldsInKeyOrder) {
  const json entry = {{"url", "https://d.example/p"}, {"signature", "s"}};
  struct Case {
    const char* name;
    json value;
    std::string expected;
  } cases[] = {
      {"top-level entry",
       {{"version", "1.2.3"}, {"url", "https://d.example/p"}, {"signature", "s"}},
       "1.2.3 notes=- undated entry=https://d.example/p:s"},
      {"nulls are absent",
       {{"version", "1.2.3"},
        {"notes", nullptr},
        {"pub_date", nullptr},
        {"platforms", nullptr},
        {"url", "https://d.example/p"},
        {"signature", "s"}},
       "1.2.3 notes=- undated entry=https://d.example/p:s"},
      {"null url",
       {{"version", "1.2.3"}, {"url", nullptr}, {"signature", "s"}},
       "the `url` field was not set on the updater response"},
      {"alias name",
       {{"name", "v2.0.0"}, {"platforms", {{"k", entry}}}, {"notes", "n"}},
       "2.0.0 notes=n undated platforms=k:https://d.example/p:s,"},
      {"null version", {{"version", nullptr}}, "invalid type: null, expected a string"},
      {"numeric version", {{"version", 2}}, "invalid type: integer `2`, expected a string"},
      {"neither version nor name", {{"notes", "n"}}, "missing field `version`"},
      // "name" sorts before "version": its value is read first.
      {"bad name before version",
       {{"name", 5}, {"version", "1.0.0"}},
       "invalid type: integer `5`, expected a string"},
      {"version after name", {{"name", "1.0.0"}, {"version", "bad"}}, "duplicate field `version`"},
      // "notes" sorts before "version": its error comes before the missing one.
      {"bad notes and no version",
       {{"notes", true}},
       "invalid type: boolean `true`, expected a string"},
      {"pub_date with offset",
       {{"version", "1.0.0"},
        {"pub_date", "2020-06-22T19:25:57+02:00"},
        {"platforms", {{"k", entry}}}},
       "1.0.0 notes=- dated platforms=k:https://d.example/p:s,"},
      {"platforms not a map",
       {{"version", "1.0.0"}, {"platforms", {1, 2}}},
       "invalid type: sequence, expected a map"},
      {"entry not an object",
       {{"version", "1.0.0"}, {"platforms", {{"k", "x"}}}},
       "invalid type: string \"x\", expected a download entry"},
      {"entry without url",
       {{"version", "1.0.0"}, {"platforms", {{"k", {{"signature", "s"}}}}}},
       "missing field `url`"},
      {"entry without signature",
       {{"version", "1.0.0"}, {"platforms", {{"k", {{"url", "https://d.example/p"}}}}}},
       "missing field `signature`"},
      {"entry with a bad url",
       {{"version", "1.0.0"}, {"platforms", {{"k", {{"url", "https://"}, {"signature", "s"}}}}}},
       "invalid value: string \"https://\", expected empty host"},
      {"entry keeps to its keys",
       {{"version", "1.0.0"},
        {"platforms", {{"k", {{"url", "https://d.example/p"}, {"signature", "s"}, {"size", 3}}}}}},
       "1.0.0 notes=- undated platforms=k:https://d.example/p:s,"},
      {"signature not a text",
       {{"version", "1.0.0"}, {"url", "https://d.example/p"}, {"signature", 1.5}},
       "invalid type: floating point `1.5`, expected a string"},
      {"six-value array",
       {"v1.0.0", "n", nullptr, nullptr, "https://d.example/p", "s"},
       "1.0.0 notes=n undated entry=https://d.example/p:s"},
      {"five-value array",
       {"1.0.0", nullptr, nullptr, nullptr, "https://d.example/p"},
       "invalid length 5, expected an update manifest of 6 values"},
      {"a text", "1.0.0", "invalid type: string \"1.0.0\", expected an update manifest"},
      {"null", nullptr, "invalid type: null, expected an update manifest"},
  };
  // The case name is attached to any failure inside this iteration.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(c.value), c.expected);
  }
}

// A marker is recognised only as the exact upper-case text after the prefix. Lower case, a shorter
// or longer suffix, or another prefix all give the unknown kind.
TEST(CheckManifest, PackagingKindMarker) {
  struct Case {
    std::string marker;
    std::string installer;
    std::vector<std::string> keys;
  } cases[] = {
      {"TALVION_PACKAGING_KIND__NSS", "nsis", {"windows-x86_64-nsis", "windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__MSI", "msi", {"windows-x86_64-msi", "windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__DEB", "deb", {"windows-x86_64-deb", "windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__RPM", "rpm", {"windows-x86_64-rpm", "windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__APP", "appimage", {"windows-x86_64-appimage", "windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__nss", "unknown", {"windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__EXE", "unknown", {"windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__NS", "unknown", {"windows-x86_64"}},
      {"TALVION_PACKAGING_KIND__NSSX", "unknown", {"windows-x86_64"}},
      {"XALVION_PACKAGING_KIND__NSS", "unknown", {"windows-x86_64"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.marker);
    // The suffixes map to installers this way: NSS to nsis, MSI to msi, DEB to deb, RPM to rpm,
    // APP to appimage.
    auto kind = packaging_kind_from_marker(c.marker);
    EXPECT_EQ(installer_name(kind), c.installer);
    // A known kind puts the os-arch-installer key before the plain os-arch key; an unknown kind
    // gives only os-arch.
    EXPECT_EQ(platform_keys("windows", "x86_64", kind), c.keys);
  }
  // This build names NSIS.
  EXPECT_EQ(installer_name(packaging_kind()), "nsis");
}

// encode_version_for_url turns '+' into %2B. The bytes 0x01, 0x7f, 0xc3 and 0xa9 become upper-case
// %-escapes, while letters, digits, '.', '-', space, '/' and '?' stay as they are.
TEST(CheckManifest, VersionTextInAddresses) {
  struct Case {
    std::string version, encoded;
  } cases[] = {
      {"0.1.0", "0.1.0"},
      {"1.0.0+5", "1.0.0%2B5"},
      {"1.0.0-rc.1+a.b", "1.0.0-rc.1%2Ba.b"},
      {std::string("1\x01\x7f\xc3\xa9 /?", 8), "1%01%7F%C3%A9 /?"},
  };
  // Each version is compared with its encoded text.
  for (const auto& c : cases) EXPECT_EQ(encode_version_for_url(c.version), c.encoded);
}

}  // namespace
}  // namespace talvion::update
