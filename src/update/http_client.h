// The updater's HTTP client: one libcurl handle per client, GET requests with
// a header list, the whole body or the body in chunks. Blocking calls; the
// update task runs them on a worker thread of the asynchronous run time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_error.h"

namespace talvion::update {

// The User-Agent of every request of the updater: its name, "/", its version
// (a build setting).
extern const std::string_view UPDATE_USER_AGENT;

struct HttpHeader {
  std::string name;
  std::string value;
};
using HttpHeaders = std::vector<HttpHeader>;

// Whether `headers` holds a header of this name (compared without case).
bool has_header(const HttpHeaders& headers, std::string_view name);
// The value of the first header of this name (compared without case).
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

struct HttpClientOptions {
  std::string user_agent;
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  // When set, a request to an https address follows only redirects to
  // https addresses; a plain http leg would let anyone on the path change
  // the answer.
  bool https_redirects_only = false;
};

// Status, headers and address of the final response (after redirects).
struct HttpResponseHead {
  long status = 0;
  HttpHeaders headers;    // the final response's headers, in order
  std::string final_url;  // the address after redirects
  // The valid Content-Length at which the client ends the body, when the
  // body can have one and is not in a transfer coding; no more is read.
  std::optional<std::uint64_t> body_length;
};

// Everything a transfer's responses carry besides their bodies (status
// lines, header lines, the blank lines that end heads, the trailers after a
// chunked body), counted over the whole transfer, redirects and interim
// responses included. Past either bound the transfer stops at once and
// fails like a transport failure.
inline constexpr std::size_t MAX_RESPONSE_HEAD_BYTES = std::size_t{64} << 10;
inline constexpr std::size_t MAX_RESPONSE_HEAD_LINES = 1000;

// The head lines of one transfer, one at a time as the transfer library
// hands them over: the fields of the response being read, within the
// bounds above.
class ResponseHeadLines {
 public:
  enum class Line : std::uint8_t {
    StatusLine,  // a new response begins: the fields collected so far are dropped
    EndOfHead,   // the blank line that ends a head (or the trailers)
    Field,       // a header field of the response being read, kept
    Other,       // a line without a colon, or a trailer after the final head
    OverBound,   // the lines so far pass a bound: the transfer must stop
  };

  // Takes one line, its line break included.
  Line take(std::string_view line);
  // The final response's head is complete: later lines are trailers,
  // counted against the bounds but not kept.
  void end_final_head() { final_head_done_ = true; }
  const HttpHeaders& fields() const { return fields_; }

 private:
  HttpHeaders fields_;
  std::size_t lines_ = 0;
  std::size_t bytes_ = 0;
  bool final_head_done_ = false;
};

// Called once when the final response's head is in, before any body byte;
// returning false stops the transfer there (the head is still returned).
using HeadCallback = std::function<bool(const HttpResponseHead&)>;
// Called for every body chunk, in order; returning false stops the transfer
// at once (nothing more is read), which fails it with a Decode error.
using ChunkCallback = std::function<bool(std::span<const std::uint8_t>)>;

// The value of a Content-Length header when it is a strictly valid unsigned
// 64-bit decimal (visible ASCII and tabs only, an optional leading "+").
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// One client: options fixed when it is made. Proxies are libcurl's own
// choice: the http_proxy, https_proxy, all_proxy and no_proxy environment
// variables. Redirects are followed (at most
// 10, http and https only, or https only, see the options); certificates are
// checked against the system's trust store, or SSL_CERT_FILE / SSL_CERT_DIR
// when set, as OpenSSL does.
//
// The body of a response ends where its valid Content-Length says (never
// more is read), with the chunked coding's end, or when the server closes
// the connection, which every request asks for (HTTP/1.1, "Connection:
// close"). A Content-Length that is not a valid number counts as absent
// instead of failing the transfer or cutting the body to what its leading
// digits say; a body shorter than a valid one is a Decode error.
class HttpClient {
 public:
  // Every failure is an Http error (UpdateErrorKind::Http) of one of the
  // client's kinds. Fails with a Builder error when libcurl cannot make a handle or refuses
  // an option (a proxy address it does not accept, for instance).
  static std::expected<HttpClient, UpdateError> make(HttpClientOptions options);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET with the given headers (the client adds its User-Agent) that hands
  // the body over in chunks. Transport failures are Request errors naming
  // `url`, and so are heads and trailers past the bounds above and a head
  // cut off before its end (inside a line of any length); a failure while
  // reading the body after the head arrived is a Decode error that names
  // the address after redirects when `name_address_in_body_errors` is set,
  // and no address otherwise. A
  // redirect that cannot be followed (a refused scheme, a malformed
  // Location, too many) is a Redirect error naming the address that
  // answered with it.
  std::expected<HttpResponseHead, UpdateError> get_chunked(
      std::string_view url, const HttpHeaders& headers, const HeadCallback& on_head,
      const ChunkCallback& on_chunk, bool name_address_in_body_errors = false) const;

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace talvion::update
