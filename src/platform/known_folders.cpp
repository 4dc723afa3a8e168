#include "platform/known_folders.h"

#include "base/env.h"
#include "base/try.h"

namespace talvion::platform {

namespace {

// An XDG base directory: the variable when it holds an absolute path (the
// XDG rules ignore relative ones), else $HOME joined with the fallback. The
// values are paths, taken as the bytes they hold, UTF-8 or not.
std::expected<std::filesystem::path, std::string> xdg_folder(std::string_view variable,
                                                             std::string_view fallback) {
  if (auto value = base::read_environment_bytes(variable); value && !value->empty()) {
    std::filesystem::path path(*value);
    if (path.is_absolute()) return path;
  }
  auto home = base::read_environment_bytes("HOME");
  if (!home || home->empty() || !std::filesystem::path(*home).is_absolute()) {
    return std::unexpected(std::string("no folder is named for ") + std::string(variable));
  }
  return std::filesystem::path(*home) / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data_folder() {
  return xdg_folder("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> local_app_data_folder() {
  return xdg_folder("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> application_config_folder(
    const ApplicationHandle& app) {
  return TRY(roaming_app_data_folder()) / app.config().identifier;
}

std::expected<std::filesystem::path, std::string> application_local_data_folder(
    const ApplicationHandle& app) {
  return TRY(local_app_data_folder()) / app.config().identifier;
}

std::filesystem::path temp_folder() {
  if (auto value = base::read_environment_bytes("TMPDIR"); value && !value->empty()) {
    std::filesystem::path path(*value);
    if (path.is_absolute()) return path;
  }
  return "/tmp";
}

}  // namespace talvion::platform
