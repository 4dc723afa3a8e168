// The page-to-native transport of one page view. WebKit gives a script
// message handler to every frame of the world it is registered in, so the
// handler lives in an isolated script world of its own: no page code, in
// the top document or in any frame, can see it. A start script of that
// world in the top document alone holds the handler and listens on the top
// document for calls of the page world's __TALVION_IPC__ (DOM events that
// carry plain strings, which a frame of another origin cannot reach). Each
// message names the address of the document that sent it, so a call of a
// document the page view no longer shows does not count for the one it
// shows now.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/strict_json.h"
#include "platform/json.h"

// WebKit's own declaration of the type, so that this header needs no WebKit
// header.
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace talvion::platform::gtk {

// The name of the script message handler, window.webkit.messageHandlers.<name>
// in the transport's world.
inline constexpr std::string_view TRANSPORT_HANDLER = "talvion";
// The isolated script world of the transport.
inline constexpr std::string_view TRANSPORT_WORLD = "talvion-transport";

// The largest message, in bytes (its UTF-8 text); a larger one is refused
// before it is read.
inline constexpr std::size_t MESSAGE_SIZE_LIMIT = std::size_t{16} * 1024 * 1024;
// How deep a message's arguments may nest (arrays and objects).
inline constexpr std::size_t MESSAGE_DEPTH_LIMIT = base::JSON_DEPTH_LIMIT;
// How many calls of one page view may wait for their answer at once; a call
// beyond it is refused at once.
inline constexpr std::size_t WAITING_CALL_LIMIT = 1000;

inline constexpr std::string_view MESSAGE_TOO_LARGE_TEXT =
    "the native call is larger than 16 MiB and was not read";
inline constexpr std::string_view TOO_MANY_WAITING_TEXT =
    "too many native calls are waiting for an answer (at most 1000 at once)";
inline constexpr std::string_view TOO_DEEP_TEXT =
    "the native call's arguments nest deeper than 128 levels";
inline constexpr std::string_view LONE_SURROGATE_TEXT =
    "the native call's arguments hold a lone UTF-16 surrogate, which has no UTF-8 form";
inline constexpr std::string_view NOT_A_CALL_TEXT =
    "the native call is not a command key and an argument record";
inline constexpr std::string_view OTHER_DOCUMENT_TEXT =
    "the native call came from a document that the page view no longer shows";

// The page world's start script of the top document: defines
// __TALVION_IPC__ (see backend.h) over the DOM events that the transport's
// world listens for.
std::string page_transport_script();

// The transport world's start script of the top document.
std::string world_transport_script();

// Adds `source` as a start script of the top document, at document start, in
// the script world `world` (the page's own world when null).
void add_start_script(WebKitUserContentManager* manager, const std::string& source,
                      const char* world);

// Registers the transport's message handler (with reply) for its world and
// adds the two halves of the transport as start scripts, the world's first.
// The caller connects to the handler's signal. False when WebKit refuses the
// handler.
bool install_transport(WebKitUserContentManager* manager);

// One decoded page call.
struct TransportCall {
  std::string key;
  JsonValue args;
};

// Reads one message text: the sending document's address, a line feed, and
// the JSON array [command key, arguments]. Refused, in this order and before
// any further work: a text over MESSAGE_SIZE_LIMIT; a sender whose origin is
// not that of `page_address` (the page view's committed address); a body
// that is not JSON, nests deeper than MESSAGE_DEPTH_LIMIT or is not such an
// array.
std::expected<TransportCall, std::string> read_transport_message(std::string_view text,
                                                                 std::string_view page_address);

// The text the page's transport resolves or rejects from: {"ok":..,"value":..}.
std::string transport_answer(bool ok, const JsonValue& value);

}  // namespace talvion::platform::gtk
