#include "platform/embedded_content.h"

#include "base/char_types.h"

namespace talvion::platform {

namespace {

constexpr std::string_view INDEX_PAGE = "index.html";

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0 &&
        base::hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 +
                               base::hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The request path with one trailing "/" removed and its escapes decoded
// (once), or "index.html" when nothing is left.
std::string decoded_path(std::string_view request_path) {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = INDEX_PAGE;
  return path;
}

// The components of `path` joined by "/" behind a leading "/".
std::string key_of(std::string_view path) {
  std::string key;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    key += '/';
    key += part;
  }
  return key.empty() ? "/" : key;
}

std::optional<EmbeddedContent> ask(const EmbeddedPages& pages, std::string key) {
  auto bytes = pages.get_embedded_page(key);
  if (!bytes) return std::nullopt;
  return EmbeddedContent{std::move(key), std::move(*bytes)};
}

}  // namespace

std::string embedded_content_key(std::string_view request_path) {
  return key_of(decoded_path(request_path));
}

std::optional<EmbeddedContent> find_embedded_content(const EmbeddedPages& pages,
                                                     std::string_view request_path) {
  const std::string path = decoded_path(request_path);
  if (auto found = ask(pages, key_of(path))) return found;
  if (auto found = ask(pages, key_of(path + ".html"))) return found;
  if (auto found = ask(pages, key_of(path + "/index.html"))) return found;
  return ask(pages, key_of(INDEX_PAGE));
}

}  // namespace talvion::platform
