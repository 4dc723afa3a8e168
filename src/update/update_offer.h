// The answer of an update check that found a newer version: what the task
// reports and what the download and installation need.
#pragma once

#include <chrono>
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
  // Request settings for the download: always none here, copied from the
  // checker's settings (the check's own Accept header is not among them).
  std::optional<std::chrono::milliseconds> timeout;
  ProxyMode proxy_mode = ProxyMode::FromEnvironment;
  std::string proxy;
  HttpHeaders headers;
  // Copied from the checker for the installation.
  std::vector<std::string> installer_args;
  std::vector<std::string> program_args;  // the program's own path first
  std::string app_name;
  std::filesystem::path extract_path;  // the running executable's folder
  UpdaterConfig config;
  std::function<void()> pre_exit_hook;
};

// The client options of an updater request, from a record that carries the
// updater's request settings: the checker's settings, or an offer that
// copied them for the download.
template <class RequestSettings>
HttpClientOptions updater_client_options(const RequestSettings& settings) {
  HttpClientOptions options;
  options.user_agent = std::string(UPDATE_USER_AGENT);
  options.accept_invalid_certs = settings.config.dangerous_accept_invalid_certs;
  options.accept_invalid_hostnames = settings.config.dangerous_accept_invalid_hostnames;
  options.timeout = settings.timeout;
  options.proxy_mode = settings.proxy_mode;
  options.proxy = settings.proxy;
  options.https_redirects_only = !settings.config.dangerous_insecure_transport_protocol;
  return options;
}

}  // namespace talvion::update
