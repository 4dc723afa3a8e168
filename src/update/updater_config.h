// The updater facility's configuration: the "updater" section of the
// compiled-in configuration, read once at set-up.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "platform/app_context.h"

namespace talvion::update {

// How the Windows installer runs.
enum class WindowsInstallMode : std::uint8_t { BasicUi, Quiet, Passive };

struct WindowsUpdaterConfig {
  std::vector<std::string> installer_args;
  WindowsInstallMode install_mode = WindowsInstallMode::Passive;
};

struct UpdaterConfig {
  // The manifest addresses, each the serialized form of an absolute URL.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file that verifies packages.
  std::string pubkey;
  WindowsUpdaterConfig windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
};

// Reads the section; the error is the reader's text ("missing field
// `pubkey`", "duplicate field `...`", a type error, or the insecure-endpoint
// text when an endpoint is not https).
std::expected<UpdaterConfig, std::string> read_updater_config(const platform::JsonValue& section);

}  // namespace talvion::update
