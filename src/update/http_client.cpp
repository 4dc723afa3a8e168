#include "update/http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "base/char_types.h"
#include "update/sigpipe_block.h"

namespace talvion::update {

const std::string_view UPDATE_USER_AGENT = TALVION_UPDATE_USER_AGENT;

namespace {

constexpr long MAX_REDIRECTS = 10;

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

bool is_redirect_with_location(long status, const HttpHeaders& headers) {
  return status >= 300 && status <= 399 && find_header(headers, "Location");
}

// libcurl's text when a trailer line outgrows the buffer its chunk reader
// keeps for it.
constexpr std::string_view CURL_TRAILER_TOO_LONG = "Out of memory in chunked-encoding";

// What one transfer collects while libcurl runs it.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponseHead head;
  std::string response_url;      // the address of the response being read
  ResponseHeadLines lines;       // the head and trailer lines met so far
  bool head_done = false;        // the final response's head has been handed over
  bool in_head = false;          // a status line came and its head has not ended yet
  bool head_over_bound = false;  // the head and trailer lines passed their bound
  bool stopped = false;          // the head callback asked to stop
  bool callback_failed = false;  // a callback threw; the transfer was stopped
  bool chunk_refused = false;    // the chunk callback asked to stop
  bool complete = false;         // the announced length was read; the transfer was ended
  // libcurl's own text for a failed transfer.
  char curl_error[CURL_ERROR_SIZE] = {};
  // The final response's valid Content-Length, when its body is not in the
  // chunked coding and can have one at all.
  std::optional<std::uint64_t> announced_length;
  std::uint64_t received = 0;
  const HeadCallback* on_head = nullptr;
  const ChunkCallback* on_chunk = nullptr;

  // The head is complete when its blank line, the body or the end of the
  // transfer is reached; the status and the address are those of the last
  // response.
  bool finish_head() {
    if (head_done) return !stopped;
    head_done = true;
    lines.end_final_head();
    head.headers = lines.fields();
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    char* effective = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
      head.final_url = effective;
    }
    const bool bodiless = head.status == 204 || head.status == 304;
    if (!bodiless && !find_header(head.headers, "Transfer-Encoding")) {
      if (auto length = find_header(head.headers, "Content-Length")) {
        announced_length = parse_content_length(*length);
      }
    }
    head.body_length = announced_length;
    if (on_head != nullptr && *on_head && !(*on_head)(head)) stopped = true;
    return !stopped;
  }

  // Hands over the part of `bytes` that the announced length leaves room
  // for; false stops the transfer (the length is reached, or a callback
  // refused the chunk).
  bool deliver(std::span<const std::uint8_t> bytes) {
    if (announced_length && bytes.size() > *announced_length - received) {
      bytes = bytes.first(static_cast<std::size_t>(*announced_length - received));
    }
    received += bytes.size();
    if (!bytes.empty()) {
      if (on_chunk != nullptr && *on_chunk && !(*on_chunk)(bytes)) {
        chunk_refused = true;
        return false;
      }
    }
    if (announced_length && received == *announced_length) {
      complete = true;
      return false;
    }
    return true;
  }
};

// libcurl calls these from C: no exception may leave them. One that is
// thrown (memory running out, a callback's own) stops the transfer instead.
std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  try {
    switch (transfer->lines.take(line)) {
      case ResponseHeadLines::Line::OverBound:
        // Refusing the line makes libcurl stop reading at once.
        transfer->head_over_bound = true;
        return 0;
      case ResponseHeadLines::Line::StatusLine: {
        // A new response (after a redirect or an interim 1xx).
        transfer->in_head = true;
        char* current = nullptr;
        if (curl_easy_getinfo(transfer->curl, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK &&
            current != nullptr) {
          transfer->response_url = current;
        }
        break;
      }
      case ResponseHeadLines::Line::EndOfHead: {
        // The end of a head. The final response's head is handed over
        // here, so that a body of announced length 0 ends the transfer at
        // once; an interim response and a redirect that may be followed go
        // on.
        transfer->in_head = false;
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        transfer->head.status = status;
        if (status >= 200 && !transfer->head_done &&
            !is_redirect_with_location(status, transfer->lines.fields())) {
          if (!transfer->finish_head()) return 0;
          if (transfer->announced_length == 0) {
            transfer->complete = true;
            return 0;
          }
        }
        break;
      }
      case ResponseHeadLines::Line::Field:
      case ResponseHeadLines::Line::Other:
        break;
    }
  } catch (...) {
    transfer->callback_failed = true;
    return 0;
  }
  return size * count;
}

std::size_t on_body_bytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  try {
    if (!transfer->finish_head()) return CURL_WRITEFUNC_ERROR;
    if (!transfer->deliver(std::span(reinterpret_cast<const std::uint8_t*>(data), n))) {
      return CURL_WRITEFUNC_ERROR;
    }
  } catch (...) {
    transfer->callback_failed = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

bool is_builder_code(CURLcode code) {
  return code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL ||
         code == CURLE_NOT_BUILT_IN || code == CURLE_BAD_FUNCTION_ARGUMENT;
}

}  // namespace

ResponseHeadLines::Line ResponseHeadLines::take(std::string_view line) {
  ++lines_;
  bytes_ += line.size();
  if (lines_ > MAX_RESPONSE_HEAD_LINES || bytes_ > MAX_RESPONSE_HEAD_BYTES) {
    return Line::OverBound;
  }
  if (final_head_done_) return trim_blanks(line).empty() ? Line::EndOfHead : Line::Other;
  if (line.starts_with("HTTP/")) {
    fields_.clear();
    return Line::StatusLine;
  }
  if (trim_blanks(line).empty()) return Line::EndOfHead;
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return Line::Other;
  fields_.push_back({std::string(trim_blanks(line.substr(0, colon))),
                     std::string(trim_blanks(line.substr(colon + 1)))});
  return Line::Field;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return std::nullopt;
  }
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (!base::is_ascii_digit(c)) return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (n > (MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool has_header(const HttpHeaders& headers, std::string_view name) {
  return find_header(headers, name).has_value();
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (base::equals_ignoring_ascii_case(header.name, name)) return header.value;
  }
  return std::nullopt;
}

struct HttpClient::State {
  HttpClientOptions options;
  CURL* curl = nullptr;
  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::expected<HttpClient, UpdateError> HttpClient::make(HttpClientOptions options) {
  init_curl_once();
  auto state = std::make_unique<State>();
  state->curl = curl_easy_init();
  if (state->curl == nullptr) return std::unexpected(http_error(HttpErrorKind::Builder));
  CURL* curl = state->curl;
  bool ok = true;
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str()));
  set(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L));
  // The body's length is judged here (see the class), not by libcurl, which
  // fails on a malformed Content-Length or reads what its leading digits
  // say; every response then ends at the latest when its connection closes.
  set(curl_easy_setopt(curl, CURLOPT_IGNORE_CONTENT_LENGTH, 1L));
  set(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  // A proxy's answer to CONNECT is no response of the server's: its head
  // must not be taken for the final one.
  set(curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(curl, CURLOPT_MAXREDIRS, MAX_REDIRECTS));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, options.accept_invalid_certs ? 0L : 1L));
  set(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, options.accept_invalid_hostnames ? 0L : 2L));
  // libcurl is built with a fixed bundle path, which would hide OpenSSL's
  // own reading of these variables; pass them on the same way.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    set(curl_easy_setopt(curl, CURLOPT_CAINFO, file));
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    set(curl_easy_setopt(curl, CURLOPT_CAPATH, dir));
  }
  if (!ok) return std::unexpected(http_error(HttpErrorKind::Builder));
  state->options = std::move(options);
  // The strings given to libcurl above are copied by it; the options kept
  // here also decide each request's redirect schemes.
  return HttpClient(std::move(state));
}

namespace {

bool is_https_address(std::string_view url) {
  return base::starts_with_ignoring_ascii_case(url, "https:");
}

std::expected<HttpResponseHead, UpdateError> perform(CURL* curl, const HttpClientOptions& options,
                                                     std::string_view url,
                                                     const HttpHeaders& headers, Transfer& transfer,
                                                     bool body_names_url) {
  const std::string address(url);
  auto fail = [&](HttpErrorKind kind, bool named) {
    return std::unexpected(http_error(kind, named ? std::optional(address) : std::nullopt));
  };
  // A NUL byte would cut the address short inside libcurl.
  if (address.find('\0') != std::string::npos) return fail(HttpErrorKind::Builder, true);
  CurlList list;
  for (const auto& header : headers) {
    bool clean = header.name.find_first_of(":\r\n", 0) == std::string::npos &&
                 header.value.find_first_of("\r\n", 0) == std::string::npos && !header.name.empty();
    if (!clean || !list.append(header.name + ": " + header.value)) {
      return fail(HttpErrorKind::Builder, true);
    }
  }
  // Each response ends with its connection at the latest (see the class).
  if (!has_header(headers, "Connection") && !list.append("Connection: close")) {
    return fail(HttpErrorKind::Builder, true);
  }
  transfer.curl = curl;
  const bool https_only = options.https_redirects_only && is_https_address(address);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.list);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body_bytes);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, transfer.curl_error);
  CURLcode code;
  {
    // A server that closes its end while TLS writes to it fails the write.
    const SigpipeBlock block;
    code = curl_easy_perform(curl);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  // A body error names the address after redirects, where the body came from.
  auto body_failure = [&] {
    std::optional<std::string> named;
    if (body_names_url) {
      named = !transfer.head.final_url.empty() ? transfer.head.final_url : transfer.response_url;
      if (named->empty()) named = address;
    }
    return std::unexpected(http_error(HttpErrorKind::Decode, std::move(named)));
  };
  // An endless or oversized head or trailer is a broken answer, like one
  // that never came: the transport failure of the requested address.
  if (transfer.head_over_bound) return fail(HttpErrorKind::Request, true);
  // So is a head that broke off before its blank line, wherever the server
  // cut it: libcurl ends a transfer whose connection closes inside a header
  // line without an error, and fails one whose line outgrows its buffer.
  if (transfer.in_head) return fail(HttpErrorKind::Request, true);
  // So is a trailer line longer than libcurl's chunk reader keeps (4 KiB in
  // the libcurl of this system): the reader gives up on the line before it
  // reaches us, complete or cut off, with the receive error that a broken
  // chunk also gives; only its text tells the two apart.
  if (code == CURLE_RECV_ERROR && std::string_view(transfer.curl_error) == CURL_TRAILER_TOO_LONG) {
    return fail(HttpErrorKind::Request, true);
  }
  if (transfer.callback_failed || transfer.chunk_refused) return body_failure();
  if (transfer.complete) return transfer.head;
  if (code == CURLE_WRITE_ERROR && transfer.stopped) return transfer.head;
  if (code == CURLE_OK) {
    try {
      transfer.finish_head();
    } catch (...) {
      return body_failure();
    }
    // The connection closed before the announced length was read.
    if (!transfer.stopped && transfer.announced_length &&
        transfer.received < *transfer.announced_length) {
      return body_failure();
    }
    return transfer.head;
  }
  long redirects = 0;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_COUNT, &redirects);
  // A redirect whose target has a refused scheme or does not parse, and one
  // too many, name the address that answered with the redirect.
  if (code == CURLE_TOO_MANY_REDIRECTS ||
      (redirects > 0 && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT))) {
    return std::unexpected(http_error(
        HttpErrorKind::Redirect, transfer.response_url.empty() ? address : transfer.response_url));
  }
  if (is_builder_code(code)) return fail(HttpErrorKind::Builder, true);
  if (transfer.head_done) return body_failure();
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A final response head arrived but its body broke off before any byte.
  if (status >= 200 && (code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                        code == CURLE_BAD_CONTENT_ENCODING)) {
    return body_failure();
  }
  return fail(HttpErrorKind::Request, true);
}

}  // namespace

std::expected<HttpResponseHead, UpdateError> HttpClient::get_chunked(
    std::string_view url, const HttpHeaders& headers, const HeadCallback& on_head,
    const ChunkCallback& on_chunk, bool name_address_in_body_errors) const {
  Transfer transfer;
  transfer.on_head = &on_head;
  transfer.on_chunk = &on_chunk;
  return perform(state_->curl, state_->options, url, headers, transfer,
                 name_address_in_body_errors);
}

}  // namespace talvion::update
