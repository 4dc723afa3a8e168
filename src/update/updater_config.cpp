/*
 * Reads the "updater" configuration section into UpdaterConfig, with error texts in the same
 * wording as the manifest reader. read_updater_config walks the object's members and maps each to
 * a listed key through key_index, by its name or its hyphenated alias. It rejects a second
 * occurrence, hands the value to read_member, and skips unlisted keys. After the walk it requires
 * pubkey and, unless insecure transport is allowed, checks every endpoint's scheme. read_windows
 * reads the nested windows section the same way, using its own key table.
 */
#include "update/updater_config.h"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "base/try.h"
#include "update/update_manifest.h"
#include "url/url.h"

namespace talvion::update {

namespace {

using platform::JsonValue;
using Error = std::unexpected<std::string>;

constexpr std::string_view INSECURE_ENDPOINT_TEXT =
    "The configured updater endpoint must use a secure protocol like `https`.";

// One listed key: its name and its alias (empty when it has none).
struct Key {
  std::string_view name;
  std::string_view alias;
};

// The listed key that `key` names (by its name or its alias), if any.
std::optional<std::size_t> key_index(std::span<const Key> keys, std::string_view key) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // An empty alias never matches, so keys without an alias are found by name only; the first
    // matching entry wins.
    if (key == keys[i].name || (!keys[i].alias.empty() && key == keys[i].alias)) return i;
  }
  return std::nullopt;
}

std::expected<bool, std::string> read_bool(const JsonValue& value) {
  if (!value.is_boolean()) return Error(invalid_type_text(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::vector<std::string>, std::string> read_text_list(const JsonValue& value) {
  if (!value.is_array()) return Error(invalid_type_text(value, "a sequence"));
  std::vector<std::string> texts;
  // Any non-string item fails the whole list, with the item's own description in the message.
  for (const auto& item : value) {
    if (!item.is_string()) return Error(invalid_type_text(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::expected<std::vector<std::string>, std::string> read_url_list(const JsonValue& value) {
  if (!value.is_array()) return Error(invalid_type_text(value, "a sequence"));
  std::vector<std::string> urls;
  for (const auto& item : value) {
    // Each endpoint must parse as an absolute URL and is stored in its serialized form.
    urls.push_back(TRY(read_url_value(item)));
  }
  return urls;
}

std::expected<WindowsInstallMode, std::string> read_install_mode(const JsonValue& value) {
  if (!value.is_string()) return Error(invalid_type_text(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "basicUi") return WindowsInstallMode::BasicUi;
  if (text == "quiet") return WindowsInstallMode::Quiet;
  if (text == "passive") return WindowsInstallMode::Passive;
  // The comparison is case-sensitive, so "Quiet" is an unknown variant.
  return Error("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
}

constexpr std::array<Key, 2> WINDOWS_KEYS = {{
    {"installerArgs", "installer-args"},
    {"installMode", "install-mode"},
}};

std::expected<WindowsUpdaterConfig, std::string> read_windows(const JsonValue& value) {
  WindowsUpdaterConfig windows;
  // A null section gives the defaults: no installer arguments and Passive mode.
  if (value.is_null()) return windows;
  if (!value.is_object()) return Error(invalid_type_text(value, "a Windows updater section"));
  std::array<bool, WINDOWS_KEYS.size()> seen{};
  for (const auto& [key, member] : value.items()) {
    auto index = key_index(WINDOWS_KEYS, key);
    if (!index) continue;
    // A name and its alias share one seen slot, so "installMode" together with "install-mode" is a
    // duplicate, reported under the name.
    if (seen[*index])
      return Error("duplicate field `" + std::string(WINDOWS_KEYS[*index].name) + "`");
    seen[*index] = true;
    if (*index == 0) {
      windows.installer_args = TRY(read_text_list(member));
    } else {
      windows.install_mode = TRY(read_install_mode(member));
    }
  }
  return windows;
}

// These values must follow the order of UPDATER_KEYS, because read_member switches on them and
// seen is indexed by them.
enum : std::size_t { ENDPOINTS, PUBKEY, WINDOWS, INSECURE, INVALID_CERTS, INVALID_HOSTNAMES };

constexpr std::array<Key, 6> UPDATER_KEYS = {{
    {"endpoints", ""},
    {"pubkey", ""},
    {"windows", ""},
    {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
    {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
    {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
}};

std::expected<void, std::string> read_member(std::size_t index, const JsonValue& member,
                                             UpdaterConfig& config) {
  switch (index) {
    case ENDPOINTS: {
      config.endpoints = TRY(read_url_list(member));
      return {};
    }
    case PUBKEY:
      if (!member.is_string()) return Error(invalid_type_text(member, "a string"));
      config.pubkey = member.get<std::string>();
      return {};
    case WINDOWS: {
      config.windows = TRY(read_windows(member));
      return {};
    }
    // The three flag keys share one boolean reader, and exactly one of the three ifs below assigns
    // the value.
    default: {
      const bool flag = TRY(read_bool(member));
      if (index == INSECURE) config.dangerous_insecure_transport_protocol = flag;
      if (index == INVALID_CERTS) config.dangerous_accept_invalid_certs = flag;
      if (index == INVALID_HOSTNAMES) config.dangerous_accept_invalid_hostnames = flag;
      return {};
    }
  }
}

}  // namespace

std::expected<UpdaterConfig, std::string> read_updater_config(const JsonValue& section) {
  // Any non-object fails before a key is read.
  if (!section.is_object()) return Error(invalid_type_text(section, "an updater configuration"));
  UpdaterConfig config;
  std::array<bool, UPDATER_KEYS.size()> seen{};
  for (const auto& [key, member] : section.items()) {
    auto index = key_index(UPDATER_KEYS, key);
    if (!index) continue;  // keys the configuration does not list
    if (seen[*index]) {
      return Error("duplicate field `" + std::string(UPDATER_KEYS[*index].name) + "`");
    }
    seen[*index] = true;
    TRY(read_member(*index, member, config));
  }
  // The check uses seen, not the value, so an empty pubkey string passes here.
  if (!seen[PUBKEY]) return Error("missing field `pubkey`");
  // This runs after all members are read, so the flag counts wherever it sits in the object. An
  // http endpoint then fails with the insecure-endpoint text; with the flag set, no scheme is
  // checked.
  if (!config.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : config.endpoints) {
      auto url = url::parse_url(endpoint);
      if (!url || url->scheme() != "https") return Error(std::string(INSECURE_ENDPOINT_TEXT));
    }
  }
  return config;
}

}  // namespace talvion::update
