#include "update/update_checker.h"

#include <array>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <new>
#include <span>
#include <system_error>
#include <utility>
#include <variant>

#include "base/fatal_stop.h"
#include "base/strict_json.h"
#include "base/text.h"
#include "base/try.h"
#include "update/update_manifest.h"
#include "update/updater_plugin.h"

namespace talvion::update {

namespace {

constexpr std::string_view TARGET = "windows";
// The largest manifest body that is read. A manifest is a few hundred bytes;
// its JSON tree takes many times the text's size, so an endless or huge
// answer must not be read on.
constexpr std::size_t MAX_MANIFEST_BODY = std::size_t{1} << 20;
constexpr std::size_t MARKER_PREFIX_SIZE = 24;
constexpr std::size_t MARKER_SIZE = 27;

// Overwritten by the packaging step with the installer kind it packs the
// program in: the fixed 24-byte prefix, then three letters. Not const, and
// read through a volatile pointer, so the build keeps the bytes in the
// program's data and never folds the read into a constant.
[[gnu::used]] char PACKAGING_KIND_MARKER[MARKER_SIZE + 1] = "TALVION_PACKAGING_KIND__NSS";
constexpr std::string_view MARKER_PREFIX = "TALVION_PACKAGING_KIND__";
static_assert(MARKER_PREFIX.size() == MARKER_PREFIX_SIZE);

// Each packaging kind: its three marker letters and the installer name
// that manifest platform keys use.
struct PackagingKindName {
  PackagingKind kind;
  std::string_view marker;
  std::string_view installer;
};
constexpr PackagingKindName PACKAGING_KINDS[] = {
    {PackagingKind::Deb, "DEB", "deb"},           {PackagingKind::Rpm, "RPM", "rpm"},
    {PackagingKind::AppImage, "APP", "appimage"}, {PackagingKind::Msi, "MSI", "msi"},
    {PackagingKind::Nsis, "NSS", "nsis"},
};

std::string read_marker() {
  const volatile char* bytes = PACKAGING_KIND_MARKER;
  std::string marker;
  for (std::size_t i = 0; i < MARKER_SIZE && bytes[i] != '\0'; ++i) marker.push_back(bytes[i]);
  return marker;
}

// The program's command line, its own path first; empty when unreadable.
std::vector<std::string> program_arguments() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

std::expected<std::filesystem::path, UpdateError> running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(io_error_from_errno(error.value()));
  return path;
}

using Answer = std::expected<std::optional<UpdateOffer>, UpdateError>;

// The body as a JSON value, read the way the manifest is meant: an object's
// member given twice is replaced by the later one. None when the body is
// not JSON (or its tree does not fit in memory).
std::optional<platform::JsonValue> read_manifest_json(const std::string& body) {
  try {
    auto json =
        base::read_json_strict(body, base::JSON_DEPTH_LIMIT, base::RepeatedMember::LaterWins);
    if (json) return std::move(*json);
  } catch (const std::bad_alloc&) {
  }
  return std::nullopt;
}

}  // namespace

std::optional<PackagingKind> packaging_kind_from_marker(std::string_view marker) {
  if (marker.size() != MARKER_SIZE || !marker.starts_with(MARKER_PREFIX)) return std::nullopt;
  for (const auto& kind : PACKAGING_KINDS) {
    if (marker.substr(MARKER_PREFIX_SIZE) == kind.marker) return kind.kind;
  }
  return std::nullopt;
}

std::optional<PackagingKind> packaging_kind() { return packaging_kind_from_marker(read_marker()); }

std::string_view installer_name(std::optional<PackagingKind> kind) {
  for (const auto& known : PACKAGING_KINDS) {
    if (known.kind == kind) return known.installer;
  }
  return "unknown";
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       std::optional<PackagingKind> kind) {
  std::string base = std::string(target) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (kind) keys.push_back(base + "-" + std::string(installer_name(kind)));
  keys.push_back(base);
  return keys;
}

std::string encode_version_for_url(std::string_view version) {
  // The C0 control set (controls, DEL, non-ASCII), and "+", which a query
  // would read as a blank. The encoding itself never writes a "+".
  return base::replace_all(url::percent_encode(version, url::PercentEncodeSet::C0Control), "+",
                           "%2B");
}

UpdateCheckerSettings update_checker_settings(const platform::ApplicationHandle& handle) {
  auto state = updater_state(handle);
  if (!state) {
    base::stop_with_message("the updater facility is not set up on this application",
                            "UpdaterState missing");
  }
  UpdateCheckerSettings settings;
  settings.config = state->config;
  settings.current_version = platform::package_version(handle);
  settings.app_name = handle.package().name;
  settings.installer_args = state->config.windows.installer_args;
  settings.program_args = program_arguments();
  settings.pre_exit_hook = [handle] { platform::prepare_application_exit(handle); };
  return settings;
}

std::expected<UpdateCheckerSettings, UpdateError> replace_update_endpoints(
    UpdateCheckerSettings settings, const std::vector<url::Url>& endpoints) {
  if (!settings.config.dangerous_insecure_transport_protocol) {
    for (const auto& endpoint : endpoints) {
      if (endpoint.scheme() != "https") {
        return std::unexpected(update_error(UpdateErrorKind::InsecureTransportProtocol));
      }
    }
  }
  std::vector<std::string> list;
  for (const auto& endpoint : endpoints) list.emplace_back(endpoint.href());
  settings.endpoints = std::move(list);
  return settings;
}

std::expected<UpdateChecker, UpdateError> build_update_checker(UpdateCheckerSettings settings) {
  return build_update_checker_for(std::move(settings), running_executable());
}

std::expected<UpdateChecker, UpdateError> build_update_checker_for(
    UpdateCheckerSettings settings,
    const std::expected<std::filesystem::path, UpdateError>& executable) {
  std::vector<std::string> endpoints =
      settings.endpoints ? *settings.endpoints : settings.config.endpoints;
  if (endpoints.empty()) return std::unexpected(update_error(UpdateErrorKind::EmptyEndpoints));
  const std::filesystem::path& path = TRY(executable);
  // The root, or a bare file name, has no folder to hold the package.
  std::filesystem::path folder = path.parent_path();
  if (!path.has_relative_path() || folder.empty()) {
    return std::unexpected(update_error(UpdateErrorKind::FailedToDetermineExtractPath));
  }
  UpdateChecker checker;
  checker.settings = std::move(settings);
  checker.endpoints = std::move(endpoints);
  checker.extract_path = std::move(folder);
  return checker;
}

namespace {

// One placeholder of the endpoint addresses and its value for this check.
struct Placeholder {
  std::string_view name;
  std::string value;
};

// The endpoint with each placeholder's value put in. The endpoint's
// serialized text keeps braces in a query but writes those of a path as
// %7B / %7D; both forms are replaced, the encoded ones first.
std::string expand_endpoint(std::string address, std::span<const Placeholder> placeholders) {
  for (const auto& [name, value] : placeholders) {
    address = base::replace_all(std::move(address), "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : placeholders) {
    address = base::replace_all(std::move(address), "{{" + std::string(name) + "}}", value);
  }
  return address;
}

struct FetchedManifest {
  UpdateManifest manifest;
  platform::JsonValue raw_json;  // the whole answer
};
// A 204 answer: no update is offered.
struct NoUpdateOffered {};
// An answer that gives no manifest: the next endpoint is asked. The error,
// if any, is the one the check reports when no later endpoint answers.
struct AskNext {
  std::optional<UpdateError> error;
};
using EndpointAnswer = std::variant<FetchedManifest, NoUpdateOffered, AskNext>;

// Asks one manifest address. A failure ends the whole check.
std::expected<EndpointAnswer, UpdateError> ask_endpoint(const UpdateChecker& checker,
                                                        const std::string& address) {
  const url::Url url = TRY_WITH(url::parse_url(address), [](const url::UrlParseError& e) {
    return update_error_text(UpdateErrorKind::UrlParse, std::string(e.display_text()));
  });
  const std::string request_url(url.href());
  const HttpClient client = TRY(HttpClient::make(updater_client_options(checker.settings.config)));

  // Only a 2xx answer other than 204 has its body read, and no more of it
  // than the bound: a longer one, announced or not, is not read on.
  std::string body;
  bool announced_too_long = false;
  auto head = client.get_chunked(
      request_url, {{"Accept", "application/json"}},
      [&announced_too_long](const HttpResponseHead& h) {
        if (h.status < 200 || h.status > 299 || h.status == 204) return false;
        auto length = find_header(h.headers, "Content-Length");
        auto announced = length ? parse_content_length(*length) : std::nullopt;
        announced_too_long = announced && *announced > MAX_MANIFEST_BODY;
        return !announced_too_long;
      },
      [&body](std::span<const std::uint8_t> chunk) {
        if (chunk.size() > MAX_MANIFEST_BODY - body.size()) return false;
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
      },
      /*name_address_in_body_errors=*/true);
  if (!head) {
    // The body of a 2xx answer broke off or passed the bound: that ends
    // the check.
    if (head.error().http_kind() == HttpErrorKind::Decode) return std::unexpected(head.error());
    return AskNext{std::move(head.error())};
  }
  const auto body_error = [&head] {
    return std::unexpected(http_error(HttpErrorKind::Decode, head->final_url));
  };
  if (announced_too_long) return body_error();
  if (head->status < 200 || head->status > 299) return AskNext{};
  if (head->status == 204) return NoUpdateOffered{};

  auto json = read_manifest_json(body);
  if (!json) return body_error();
  auto decoded = decode_update_manifest(*json);
  if (!decoded) return AskNext{update_error_text(UpdateErrorKind::ManifestDecode, decoded.error())};
  return FetchedManifest{std::move(*decoded), std::move(*json)};
}

// Asks the endpoints in order for the first manifest; none when one answers
// that no update is offered.
std::expected<std::optional<FetchedManifest>, UpdateError> fetch_manifest(
    const UpdateChecker& checker) {
  const std::array<Placeholder, 4> placeholders = {{
      {"current_version", encode_version_for_url(checker.settings.current_version.to_string())},
      {"target", std::string(TARGET)},
      {"arch", checker.arch},
      {"bundle_type", std::string(installer_name(checker.packaging))},
  }};
  std::optional<UpdateError> last_error;
  for (const auto& endpoint : checker.endpoints) {
    auto answer = TRY(ask_endpoint(checker, expand_endpoint(endpoint, placeholders)));
    if (auto* fetched = std::get_if<FetchedManifest>(&answer)) return std::move(*fetched);
    if (std::holds_alternative<NoUpdateOffered>(answer)) return std::nullopt;
    if (auto& error = std::get<AskNext>(answer).error) last_error = std::move(*error);
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(update_error(UpdateErrorKind::ReleaseNotFound));
}

// The manifest's entry for this platform: the first of the platform keys
// that its `platforms` object has, or its one top-level entry.
std::expected<const DownloadEntry*, UpdateError> platform_entry(const UpdateManifest& manifest,
                                                                const UpdateChecker& checker) {
  if (!manifest.platforms) return &*manifest.entry;
  auto keys = platform_keys(TARGET, checker.arch, checker.packaging);
  for (const auto& key : keys) {
    if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
      return &found->second;
    }
  }
  return std::unexpected(targets_not_found(std::move(keys)));
}

UpdateOffer make_offer(const UpdateChecker& checker, const UpdateManifest& manifest,
                       const DownloadEntry& entry, platform::JsonValue raw_json) {
  const UpdateCheckerSettings& settings = checker.settings;
  UpdateOffer offer;
  offer.current_version = settings.current_version.to_string();
  offer.version = manifest.version.to_string();
  offer.pub_date = manifest.pub_date;
  offer.notes = manifest.notes;
  offer.target = std::string(TARGET);
  offer.download_url = entry.url;
  offer.signature = entry.signature;
  offer.raw_json = std::move(raw_json);
  offer.installer_args = settings.installer_args;
  offer.program_args = settings.program_args;
  offer.app_name = settings.app_name;
  offer.extract_path = checker.extract_path;
  offer.config = settings.config;
  offer.pre_exit_hook = settings.pre_exit_hook;
  return offer;
}

}  // namespace

Answer check_for_update(const UpdateChecker& checker) {
  auto fetched = TRY(fetch_manifest(checker));
  if (!fetched) return std::optional<UpdateOffer>();
  const UpdateManifest& manifest = fetched->manifest;
  // A missing platform entry is reported even when the version is not newer.
  const DownloadEntry* entry = TRY(platform_entry(manifest, checker));
  if (base::compare_versions(manifest.version, checker.settings.current_version) !=
      std::strong_ordering::greater) {
    return std::optional<UpdateOffer>();
  }
  return make_offer(checker, manifest, *entry, std::move(fetched->raw_json));
}

}  // namespace talvion::update
