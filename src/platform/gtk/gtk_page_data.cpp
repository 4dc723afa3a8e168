/*
 * Keeps one WebKit web context per data folder, each over its own website data manager, and
 * answers the application's local content scheme from the backend client. context_for makes a
 * context on the first request for a folder and caches it in contexts_, so later windows of that
 * folder share it. serve runs once per request: it checks the address's host, asks the client for
 * the path's bytes and hands them to WebKit as a memory stream.
 */
#include "platform/gtk/gtk_page_data.h"

#include <filesystem>
#include <string_view>

#include "base/env.h"
#include "platform/local_content_address.h"

namespace talvion::platform::gtk {

// With HOME=/home/a, XDG_CACHE_HOME unset and data folder "/data/app", the result is
// "/home/a/.cache/app"; a relative variable is skipped as if it were unset.
std::string cache_folder_for(const std::string& data_folder) {
  std::filesystem::path base;
  if (auto value = base::read_environment_bytes("XDG_CACHE_HOME");
      value && std::filesystem::path(*value).is_absolute()) {
    base = *value;
  } else if (auto home = base::read_environment_bytes("HOME");
             home && std::filesystem::path(*home).is_absolute()) {
    base = std::filesystem::path(*home) / ".cache";
  } else {
    return {};
  }
  return (base / std::filesystem::path(data_folder).filename()).string();
}

PageData::PageData(std::function<BackendClient*()> client) : client_(std::move(client)) {}

WebKitWebContext* PageData::context_for(const std::string& data_folder) {
  if (auto it = contexts_.find(data_folder); it != contexts_.end()) return it->second.get();

  GRef<WebKitWebsiteDataManager> manager;
  if (data_folder.empty()) {
    manager = GRef(webkit_website_data_manager_new_ephemeral());
  } else {
    const std::string cache = cache_folder_for(data_folder);
    // Without a cache home the cache directory is passed as null, which leaves that choice to
    // WebKit.
    manager = GRef(webkit_website_data_manager_new(
        "base-data-directory", data_folder.c_str(), "base-cache-directory",
        cache.empty() ? nullptr : cache.c_str(), nullptr));
    const std::string cookies = (std::filesystem::path(data_folder) / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  GRef<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(manager.get()));
  const std::string scheme(LOCAL_CONTENT_SCHEME);
  // this is passed as the callback's data, so this PageData must outlive every context it
  // registers the scheme on.
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), &PageData::serve, this,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context.get()), scheme.c_str());
  WebKitWebContext* made = context.get();
  contexts_.emplace(data_folder, std::move(context));
  return made;
}

namespace {

void fail(WebKitURISchemeRequest* request, const char* text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

void PageData::serve(WebKitURISchemeRequest* request, gpointer self) {
  auto& data = *static_cast<PageData*>(self);
  // The client is looked up on every request: once the loop has ended it gives null, and the
  // request fails with its own text.
  BackendClient* client = data.client_();
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return fail(request, "not an address of the application's content");
  const char* host = g_uri_get_host(uri);
  const bool ours = host != nullptr && std::string_view(host) == "localhost";
  const std::string path = g_uri_get_path(uri);
  g_uri_unref(uri);
  if (!ours) return fail(request, "the application's content is served on localhost only");
  if (client == nullptr) return fail(request, "the application is ending");

  std::optional<LocalContent> content = client->local_content(path);
  if (!content) return fail(request, "no such page in the application's content");
  // The bytes move into a heap vector that GBytes frees through its free function, so they stay
  // alive as long as WebKit holds the stream, without a copy.
  auto* bytes = new std::vector<std::uint8_t>(std::move(content->bytes));
  GBytes* body = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(),
      [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(g_bytes_get_size(body)),
                                   content->mime_type.c_str());
  // Finishing the request takes its own reference to the stream, so both local references are
  // dropped here.
  g_object_unref(stream);
  g_bytes_unref(body);
}

}  // namespace talvion::platform::gtk
