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

#include <atomic>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/strict_json.h"
#include "platform/backend.h"
#include "platform/gtk/gtk_object.h"
#include "platform/json.h"
#include "url/url.h"

// WebKit's own declarations of the types, so that this header needs no
// WebKit header.
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCValue JSCValue;
typedef struct _JSCContext JSCContext;

namespace talvion::platform::gtk {

class GtkBackend;

// The name of the script message handler, window.webkit.messageHandlers.<name>
// in the transport's world.
inline constexpr std::string_view TRANSPORT_HANDLER = "talvion";
// The isolated script world of the transport.
inline constexpr std::string_view TRANSPORT_WORLD = "talvion-transport";

// The largest message, in bytes (its UTF-8 text); a larger one is refused
// before its arguments are read.
inline constexpr std::size_t MESSAGE_SIZE_LIMIT = std::size_t{16} * 1024 * 1024;
// How deep a message's arguments may nest (arrays and objects).
inline constexpr std::size_t MESSAGE_DEPTH_LIMIT = base::JSON_DEPTH_LIMIT;
// How many calls of one page view may wait for their answer at once; a call
// beyond it is refused at once.
inline constexpr std::size_t WAITING_CALL_LIMIT = 1000;
// How much of one document's calls may wait for their answer at once, in
// UTF-16 code units of their messages; the transport world refuses a call
// beyond it before it posts it.
inline constexpr std::size_t WAITING_SIZE_LIMIT = std::size_t{64} * 1024 * 1024;
// Calls up to this many bytes are read on the loop; larger ones are posted
// by the transport world with their key apart, so that the loop does not
// read one that is refused, and the arguments of an admitted one are read
// on a worker thread, so that no call keeps the loop busy.
inline constexpr std::size_t LOOP_READ_LIMIT = std::size_t{64} * 1024;

inline constexpr std::string_view MESSAGE_TOO_LARGE_TEXT =
    "the native call is larger than 16 MiB and was not read";
inline constexpr std::string_view TOO_MANY_WAITING_TEXT =
    "too many native calls are waiting for an answer (at most 1000 at once)";
inline constexpr std::string_view TOO_MUCH_WAITING_TEXT =
    "too many bytes of native calls are waiting for an answer (at most 64 MiB at once)";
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

// The transport world's start script of the top document, given the
// handler's name, the limits and their refusals.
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

// True when the document at `sender` may call for the page view whose
// committed address is `shown` (`shown_parsed` its parse, null when it does
// not parse): the same text, or the same URL Standard origin; the
// application's own content, whose origin is opaque, by scheme and host.
bool sender_is_shown(std::string_view sender, std::string_view shown, const url::Url* shown_parsed);

// One decoded page call.
struct TransportCall {
  std::string key;
  JsonValue args;  // null when the page gave none
};

// The command key at the head of a message's body ("[" and a JSON string,
// then ","), read without the rest; none when the head is not that.
std::optional<std::string> read_call_key(std::string_view body);

// Reads a message's body, the JSON array [command key, arguments]. Refused:
// a body that is not JSON, nests deeper than MESSAGE_DEPTH_LIMIT or is not
// such an array.
std::expected<TransportCall, std::string> read_transport_body(std::string_view body);

// The text the page's transport resolves or rejects from: {"ok":..,"value":..}.
std::string transport_answer(bool ok, const JsonValue& value);

// The answer to one received message, given in that message's own JavaScript
// context, on the loop thread. It counts among its page view's waiting calls
// while it lives. Whoever holds it answers once (the platform's responder
// sees to that for page calls); one let go unanswered belongs to a page view
// that is gone.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
               std::shared_ptr<std::atomic<std::size_t>> waiting);
  PendingReply(PendingReply&& other) noexcept;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply();

  void answer(bool ok, const JsonValue& value);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::shared_ptr<std::atomic<std::size_t>> waiting_;
};

// The native side of one page view's transport: takes each message of the
// handler, checks it (waiting calls, the sender, then the platform's
// admission from the key alone), reads the arguments of admitted calls
// (large ones on a worker, handed on in the order the calls came) and
// answers in the message's context. Loop thread only.
class PageTransport : public std::enable_shared_from_this<PageTransport> {
 public:
  PageTransport(std::shared_ptr<GtkBackend> backend, NativeWindowId id);
  ~PageTransport();
  PageTransport(const PageTransport&) = delete;
  PageTransport& operator=(const PageTransport&) = delete;

  // Registers the handler in `manager`, listens to it and adds the start
  // scripts. False when WebKit refuses the handler.
  bool install(WebKitUserContentManager* manager);

  // A main-frame document committed at `address`: from here on only its
  // calls count. The listeners of the one before are dropped at once, and
  // its calls still being read are answered as from another document.
  void committed(std::string address);
  // A same-document navigation moved the address.
  void moved(std::string address) { address_ = std::move(address); }
  // The page view's current main-frame address.
  const std::string& address() const { return address_; }

 private:
  struct Reading;

  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void read(std::shared_ptr<Reading> reading, std::string body);
  void finish_readings();
  void finish(Reading& reading);
  // Hands an admitted call its arguments, or the error of their reading.
  static void run_read(PageCallRun run, std::string_view key,
                       std::expected<TransportCall, std::string> result);

  std::shared_ptr<GtkBackend> backend_;
  const NativeWindowId id_;
  GRef<WebKitUserContentManager> manager_;
  std::string address_;
  // The page view's calls waiting for their answer; each answer holds it.
  std::shared_ptr<std::atomic<std::size_t>> waiting_calls_ =
      std::make_shared<std::atomic<std::size_t>>(0);
  // Calls whose arguments are being read, in the order they came.
  std::deque<std::shared_ptr<Reading>> readings_;
};

}  // namespace talvion::platform::gtk
