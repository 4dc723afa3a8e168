// The record the application is built from: configuration, package
// information, icons, the access authority, the application's own pages and
// the page API scripts. The types are the platform's; src/context fills them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/semver.h"
#include "platform/access_authority.h"
#include "platform/icon_image.h"
#include "platform/json.h"
#include "platform/page_api_scripts.h"

namespace talvion::platform {

// The application's compiled-in configuration.
struct ShellConfig {
  std::string identifier;
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string frontend_dist;
  bool with_global_page_api = false;
  bool freeze_prototype = false;
  std::optional<std::string> content_security_policy;
  std::vector<std::string> bundle_icons;
  // Facility settings by facility name; each facility looks up its own.
  std::unordered_map<std::string, JsonValue> plugin_settings;

  const JsonValue* plugin_setting(std::string_view facility) const {
    auto it = plugin_settings.find(std::string(facility));
    return it == plugin_settings.end() ? nullptr : &it->second;
  }
};

// Package information: name, version, authors, description, package name.
struct PackageDescription {
  std::string name;
  base::SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The application's own content, compiled in.
class EmbeddedPages {
 public:
  virtual ~EmbeddedPages() = default;
  virtual void embedded_pages_setup() = 0;
  // The decompressed page bytes for an exact path such as "/index.html".
  virtual std::optional<std::vector<std::uint8_t>> get_embedded_page(
      std::string_view path) const = 0;
  // (path, stored compressed bytes) pairs in table order.
  virtual std::vector<std::pair<std::string_view, std::span<const std::uint8_t>>>
  list_embedded_pages() const = 0;
  virtual std::vector<std::string_view> embedded_page_csp_hashes(std::string_view path) const = 0;
};

// Everything the application is built from, in member order.
struct ShellContext {
  ShellConfig config;
  PackageDescription package;
  std::optional<std::vector<std::uint8_t>> app_icon_bytes;
  std::optional<IconImage> default_window_icon;
  std::unique_ptr<AccessAuthority> access_authority;
  std::unique_ptr<EmbeddedPages> embedded_pages;
  std::optional<PageApiScripts> page_api_scripts;
};

}  // namespace talvion::platform
