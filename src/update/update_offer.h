// The answer of an update check that found a newer version: what the task
// reports and what the download and installation need.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/rfc3339.h"
#include "platform/app_context.h"
#include "update/http_client.h"
#include "update/updater_config.h"

namespace talvion::update {

struct UpdateOffer {
  std::string current_version;             // the running version, semantic-version text
  std::string version;                     // the offered version as parsed, written back
  std::optional<base::DateTime> pub_date;  // the parsed publication time
  std::optional<std::string> notes;
  std::string target;            // "windows"
  std::string download_url;      // serialized absolute URL of the chosen entry
  std::string signature;         // exactly as the manifest gives it
  platform::JsonValue raw_json;  // the whole manifest answer
  // Extra headers of the download request (none from the check: its own
  // Accept header stays its own).
  HttpHeaders headers;
  // Copied from the checker for the installation.
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;  // the program's own path first
  std::string app_name;
  std::filesystem::path extract_path;  // the running executable's folder
  UpdaterConfig config;
  std::function<void()> pre_exit_hook;
};

// The client options of an updater request (the check's and the
// download's): the updater's User-Agent and the configuration's transport
// choices.
inline HttpClientOptions updater_client_options(const UpdaterConfig& config) {
  return {
      .user_agent = std::string(UPDATE_USER_AGENT),
      .accept_invalid_certs = config.dangerous_accept_invalid_certs,
      .accept_invalid_hostnames = config.dangerous_accept_invalid_hostnames,
      .https_redirects_only = !config.dangerous_insecure_transport_protocol,
  };
}

}  // namespace talvion::update
