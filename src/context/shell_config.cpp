/*
 * Assembles the shell's configuration and package description from compiled-in constants and a
 * ContextSettings. updater_settings builds the updater facility's JSON object, which
 * build_shell_config files under the facility name. build_package_description parses the version
 * text and returns the parse error's text instead when it fails.
 */
#include "context/shell_config.h"

#include <utility>

#include "base/semver.h"
#include "base/try.h"
#include "context/access_rules.h"

namespace talvion::context {

namespace {

constexpr std::string_view BUNDLE_ICONS[] = {"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.icns",
                                             "icons/icon.ico"};

}  // namespace

platform::JsonValue updater_settings(std::string_view download_host, std::string_view pubkey) {
  platform::JsonValue windows = platform::JsonValue::object();
  windows["installMode"] = "passive";
  platform::JsonValue updater = platform::JsonValue::object();
  // The single endpoint joins the https scheme, the host unchanged and UPDATE_MANIFEST_PATH; a
  // host given with a scheme or slash is not cleaned up.
  updater["endpoints"] = platform::JsonValue::array(
      {"https://" + std::string(download_host) + std::string(UPDATE_MANIFEST_PATH)});
  updater["pubkey"] = std::string(pubkey);
  updater["windows"] = std::move(windows);
  return updater;
}

platform::ShellConfig build_shell_config(const ContextSettings& settings, std::string product_name,
                                         std::string version, std::string identifier) {
  platform::ShellConfig config;
  config.frontend_dist = FRONTEND_DIST;
  config.with_global_page_api = true;
  config.freeze_prototype = false;
  // Leaves the configuration with no content-security policy.
  config.content_security_policy.reset();
  config.bundle_icons.assign(std::begin(BUNDLE_ICONS), std::end(BUNDLE_ICONS));
  config.plugin_settings.emplace(UPDATER_FACILITY,
                                 updater_settings(settings.download_host, settings.updater_pubkey));
  config.product_name = std::move(product_name);
  config.version = std::move(version);
  config.identifier = std::move(identifier);
  return config;
}

std::expected<platform::PackageDescription, std::string> build_package_description(
    const ContextSettings& settings, std::string_view version_text) {
  const std::string text(version_text);
  // On a parse failure TRY_WITH returns early with the error turned into text by error_debug_form.
  base::SemVer version = TRY_WITH(base::parse_version(text), error_debug_form);
  // Only the package name comes from settings; the name and description are constants, and the
  // third field is left empty.
  return platform::PackageDescription{std::string(PRODUCT_NAME), std::move(version), "",
                                      PACKAGE_DESCRIPTION, settings.package_name};
}

}  // namespace talvion::context
