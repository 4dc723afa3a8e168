#include "platform/gtk/gtk_transport.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <optional>

#include "base/try.h"
#include "embedded/transport_page_js.h"
#include "embedded/transport_world_js.h"

namespace talvion::platform::gtk {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  int port = -1;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(std::string_view address) {
  const std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (uri == nullptr) return std::nullopt;
  Origin origin;
  gchar* scheme = g_ascii_strdown(g_uri_get_scheme(uri), -1);
  origin.scheme = scheme;
  g_free(scheme);
  if (const char* host = g_uri_get_host(uri)) {
    gchar* lower = g_ascii_strdown(host, -1);
    origin.host = lower;
    g_free(lower);
  }
  origin.port = g_uri_get_port(uri);
  g_uri_unref(uri);
  return origin;
}

bool same_origin(std::string_view a, std::string_view b) {
  auto first = origin_of(a);
  auto second = origin_of(b);
  return first && second && *first == *second;
}

std::string read_error_text(const base::JsonReadError& error) {
  if (error.kind == base::JsonReadError::Kind::DepthLimit) return std::string(TOO_DEEP_TEXT);
  if (error.kind == base::JsonReadError::Kind::Syntax &&
      error.message.find("surrogate") != std::string::npos) {
    return std::string(LONE_SURROGATE_TEXT);
  }
  return "the native call is not JSON: " + error.display_text();
}

}  // namespace

std::string page_transport_script() { return std::string(embedded::transport_page_js); }

std::string world_transport_script() {
  // The embedded script is a function expression of the limit and the
  // answer text (as a JavaScript string literal) for a call over it.
  std::string script(embedded::transport_world_js);
  script += '(';
  script += std::to_string(MESSAGE_SIZE_LIMIT);
  script += ", ";
  script +=
      JsonValue(transport_answer(false, JsonValue(std::string(MESSAGE_TOO_LARGE_TEXT)))).dump();
  script += ");\n";
  return script;
}

void add_start_script(WebKitUserContentManager* manager, const std::string& source,
                      const char* world) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world != nullptr
          ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

bool install_transport(WebKitUserContentManager* manager) {
  const std::string handler(TRANSPORT_HANDLER);
  const std::string world(TRANSPORT_WORLD);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, handler.c_str(), world.c_str())) {
    return false;
  }
  add_start_script(manager, world_transport_script(), world.c_str());
  add_start_script(manager, page_transport_script(), nullptr);
  return true;
}

std::expected<TransportCall, std::string> read_transport_message(std::string_view text,
                                                                 std::string_view page_address) {
  if (text.size() > MESSAGE_SIZE_LIMIT) return std::unexpected(std::string(MESSAGE_TOO_LARGE_TEXT));
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::unexpected(std::string(NOT_A_CALL_TEXT));
  // The sender is the document's address as it started, which is the
  // committed one until a same-document navigation; equal texts need no
  // parsing.
  const std::string_view sender = text.substr(0, line_end);
  if (sender != page_address && !same_origin(sender, page_address)) {
    return std::unexpected(std::string(OTHER_DOCUMENT_TEXT));
  }
  JsonValue message = TRY_WITH(
      base::read_json_strict(text.substr(line_end + 1), MESSAGE_DEPTH_LIMIT), read_error_text);
  if (!message.is_array() || message.size() != 2 || !message[0].is_string()) {
    return std::unexpected(std::string(NOT_A_CALL_TEXT));
  }
  JsonValue args = std::move(message[1]);
  if (args.is_null()) args = JsonValue::object();
  return TransportCall{message[0].get<std::string>(), std::move(args)};
}

std::string transport_answer(bool ok, const JsonValue& value) {
  JsonValue record = {{"ok", ok}, {"value", value}};
  return record.dump(-1, ' ', true, JsonValue::error_handler_t::replace);
}

}  // namespace talvion::platform::gtk
