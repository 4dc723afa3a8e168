// The shell's compiled-in configuration (with the updater facility's settings)
// and its package description.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "context/context_settings.h"
#include "platform/app_context.h"

namespace talvion::context {

inline constexpr std::string_view PRODUCT_NAME = "Talvion";
inline constexpr std::string_view PACKAGE_DESCRIPTION =
    "Talvion desktop shell implementing Corvane's native-shell (OS) capability contract.";
inline constexpr std::string_view FRONTEND_DIST = "../dist";
inline constexpr std::string_view UPDATE_MANIFEST_PATH = "/downloads/latest.json";
inline constexpr std::string_view UPDATER_FACILITY = "updater";

// The updater facility's object: `endpoints` (the manifest address on
// `download_host`), `pubkey` and `windows` with `installMode` "passive".
platform::JsonValue updater_settings(std::string_view download_host, std::string_view pubkey);

// The configuration; takes over the owned product name, version and
// identifier texts.
platform::ShellConfig build_shell_config(const ContextSettings& settings, std::string product_name,
                                         std::string version, std::string identifier);

// The package description, with `version_text` parsed as a semantic version;
// fails with the parse error's debug form.
std::expected<platform::PackageDescription, std::string> build_package_description(
    const ContextSettings& settings, std::string_view version_text);

}  // namespace talvion::context
