// Every failure of the update road (settings, checker, check, download,
// verification, installation), each kind with the display text that the
// update task writes after "update check failed: ".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace talvion::update {

// The packaging tool that writes the .sig files, named in the not-UTF-8
// signature text.
inline constexpr std::string_view SIGNING_TOOL_NAME = "talvion-bundler";

enum class UpdateErrorKind : std::uint8_t {
  EmptyEndpoints,                // "Updater does not have any endpoints set."
  InsecureTransportProtocol,     // "The configured updater endpoint must use a secure protocol ..."
  FailedToDetermineExtractPath,  // "Failed to determine updater package extract path."
  Io,                            // text [+ " (os error N)"] + suffix
  UrlParse,                      // the URL parser's failure text
  Http,                          // the HTTP client's error (an Http payload)
  ManifestDecode,                // the manifest reader's text
  ReleaseNotFound,               // "Could not fetch a valid release JSON from the remote"
  TargetsNotFound,   // "None of the fallback platforms `[...]` were found ..." (PlatformKeys)
  DownloadStatus,    // "`Download request failed with status: N Reason`" (Status)
  SignatureBase64,   // the base64 reader's text
  SignatureNotUtf8,  // "The signature <text> could not be decoded, ..." (the signature text)
  Minisign,          // one of the four minisign texts
  Zip,               // "invalid Zip archive: ...", "unsupported Zip archive: ...", "i/o error"
  BinaryNotFoundInArchive,  // "binary for the current target not found in the archive"
  InvalidUpdaterFormat,     // "invalid updater binary format"
};

// The failure kinds of the HTTP client; each has its own text.
enum class HttpErrorKind : std::uint8_t {
  Builder,   // "builder error": the client or request cannot be made
  Request,   // "error sending request": connection, TLS, time limit
  Redirect,  // "error following redirect"
  Decode,    // "error decoding response body": body unreadable or not what was asked
};

// What an error of each kind carries beside its kind: nothing (its text is
// fixed), a detail text, or data of its own (Io, Http, PlatformKeys, Status).
enum class UpdatePayloadShape : std::uint8_t { None, Text, Data };
consteval UpdatePayloadShape payload_shape(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::EmptyEndpoints:
    case UpdateErrorKind::InsecureTransportProtocol:
    case UpdateErrorKind::FailedToDetermineExtractPath:
    case UpdateErrorKind::ReleaseNotFound:
    case UpdateErrorKind::BinaryNotFoundInArchive:
    case UpdateErrorKind::InvalidUpdaterFormat:
      return UpdatePayloadShape::None;
    case UpdateErrorKind::UrlParse:
    case UpdateErrorKind::ManifestDecode:
    case UpdateErrorKind::SignatureBase64:
    case UpdateErrorKind::SignatureNotUtf8:
    case UpdateErrorKind::Minisign:
    case UpdateErrorKind::Zip:
      return UpdatePayloadShape::Text;
    case UpdateErrorKind::Io:
    case UpdateErrorKind::Http:
    case UpdateErrorKind::TargetsNotFound:
    case UpdateErrorKind::DownloadStatus:
      return UpdatePayloadShape::Data;
  }
  return UpdatePayloadShape::Data;
}

// A kind checked at compile time to carry `shape`: the generic makers take
// only these, so no error can be made without the data its kind needs.
template <UpdatePayloadShape shape>
struct CheckedKind {
  consteval CheckedKind(UpdateErrorKind checked) : kind(checked) {
    if (payload_shape(checked) != shape) {
      throw "this kind of update error carries other data: use its own maker";
    }
  }
  UpdateErrorKind kind;
};

// The error of the update layer: a kind, and the data that kinds of its
// sort carry (one payload alternative each). Only the makers below make one,
// so the kind and its payload's alternative always agree.
class UpdateError {
 public:
  // Io: the system's message, its error code if any, and a suffix appended
  // last, e.g. " at path \"...\"".
  struct Io {
    std::string message;
    std::optional<int> os_code;
    std::string suffix;
  };
  // Http: the client's failure and the address it names, if any.
  struct Http {
    HttpErrorKind kind = HttpErrorKind::Request;
    std::optional<std::string> url;
  };
  // TargetsNotFound: the platform keys tried.
  struct PlatformKeys {
    std::vector<std::string> keys;
  };
  // DownloadStatus: the HTTP status code.
  struct Status {
    long code = 0;
  };
  // No data (the fixed-text kinds), the kind's own detail text (UrlParse,
  // ManifestDecode, SignatureBase64, SignatureNotUtf8, Minisign, Zip), or
  // one of the above.
  using Payload = std::variant<std::monostate, std::string, Io, Http, PlatformKeys, Status>;

  // The HTTP client's failure kind; none for the other kinds.
  std::optional<HttpErrorKind> http_kind() const;
  std::string display_text() const;

 private:
  UpdateError(UpdateErrorKind kind, Payload payload);

  friend UpdateError update_error(CheckedKind<UpdatePayloadShape::None> kind);
  friend UpdateError update_error_text(CheckedKind<UpdatePayloadShape::Text> kind,
                                       std::string text);
  friend UpdateError io_error_from_errno(int code, std::string suffix);
  friend UpdateError http_error(HttpErrorKind kind, std::optional<std::string> url);
  friend UpdateError targets_not_found(std::vector<std::string> keys);
  friend UpdateError download_status_error(long status);

  UpdateErrorKind kind_;
  Payload payload_;
};

// Makers, one per kind that carries data; the fixed-text kinds take only
// the kind, the detail-text kinds the kind and the text.
UpdateError update_error(CheckedKind<UpdatePayloadShape::None> kind);
UpdateError update_error_text(CheckedKind<UpdatePayloadShape::Text> kind, std::string text);
// Io from an errno value: the system's message, " (os error N)", `suffix`.
UpdateError io_error_from_errno(int code, std::string suffix = {});
// Http: the kind text, then " for url (<url>)" when `url` is given.
UpdateError http_error(HttpErrorKind kind, std::optional<std::string> url = std::nullopt);
UpdateError targets_not_found(std::vector<std::string> keys);
UpdateError download_status_error(long status);

// The standard reason phrase of an HTTP status code, or "<unknown status code>".
std::string_view http_reason_phrase(long status);

}  // namespace talvion::update
