// Every failure of the update road (settings, checker, check, download,
// verification, installation), each kind with the display text that the
// update task writes after "update check failed: ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/http_client.h"

namespace talvion::update {

// The packaging tool that writes the .sig files, named in the not-UTF-8
// signature text.
inline constexpr std::string_view SIGNING_TOOL_NAME = "talvion-bundler";

enum class UpdateErrorKind : std::uint8_t {
  EmptyEndpoints,                // "Updater does not have any endpoints set."
  InsecureTransportProtocol,     // "The configured updater endpoint must use a secure protocol ..."
  FailedToDetermineExtractPath,  // "Failed to determine updater package extract path."
  Io,                            // text [+ " (os error N)"] + suffix
  UrlParse,                      // the URL parser's failure text (in `text`)
  Http,                          // the HTTP client's error (in `http`)
  ManifestDecode,                // the manifest reader's text (in `text`)
  ReleaseNotFound,               // "Could not fetch a valid release JSON from the remote"
  TargetsNotFound,   // "None of the fallback platforms `[...]` were found ..." (keys in `keys`)
  DownloadStatus,    // "`Download request failed with status: N Reason`" (in `status`)
  SignatureBase64,   // the base64 reader's text (in `text`)
  SignatureNotUtf8,  // "The signature <text> could not be decoded, ..." (signature in `text`)
  Minisign,          // one of the four minisign texts (in `text`)
  Zip,               // "invalid Zip archive: ...", "unsupported Zip archive: ...", "i/o error"
  BinaryNotFoundInArchive,  // "binary for the current target not found in the archive"
  InvalidUpdaterFormat,     // "invalid updater binary format"
};

struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::Io;
  std::string text;               // the kind's own detail text, see above
  std::optional<int> os_code;     // Io: the operating system's error code
  std::string suffix;             // Io: appended last, e.g. " at path \"...\""
  std::optional<HttpError> http;  // Http
  std::vector<std::string> keys;  // TargetsNotFound: the platform keys tried
  long status = 0;                // DownloadStatus: the HTTP status code

  std::string display_text() const;
};

// Makers, one per kind that carries data; the rest take only the kind.
UpdateError update_error(UpdateErrorKind kind);
UpdateError update_error_text(UpdateErrorKind kind, std::string text);
// Io from an errno value: the system's message, " (os error N)", `suffix`.
UpdateError io_error_from_errno(int code, std::string suffix = {});
UpdateError http_update_error(HttpError error);
UpdateError targets_not_found(std::vector<std::string> keys);
UpdateError download_status_error(long status);

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace talvion::update
