// The page-to-native transport of one page view, and the way back for event
// deliveries. WebKit gives a script message handler to every frame of the
// world it is registered in, so the handler lives in an isolated script
// world of its own: no page code, in the top document or in any frame, can
// see it. A start script of that world in the top document alone holds the
// handler and listens on the top document for calls of the page world's
// __TALVION_IPC__ (DOM events that carry plain strings, which a frame of
// another origin cannot reach).
//
// The path of one call, and the one invariant it holds: a call belongs to
// the document that made it, and nothing of its body is read before its
// document, its window and its origin have been decided.
//
//   page world        post(key, args): "<id>:" + JSON.stringify([key, args])
//        | talvion-ipc-call event
//   transport world   reads the key from the head of the body (a body with
//        |            none, or over 16 MiB, is answered here and goes no
//        |            further) and posts [head, body], the head
//        |            "<token>\n<body length>\n<sender or nothing>\n<key>"
//        | script message (WebKit copies it into the UI process)
//   loop thread       PageTransport::receive reads the head alone: the token
//        |            must be the committed document's (the first one seen
//        |            after a commit, from a sender of the shown origin,
//        |            binds it); the view's waiting bound; the platform's
//        |            admission from the key, the window and the address
//        |            parsed at the last navigation. A refused call is
//        |            answered and its body let go unconverted.
//   loop or reader    an admitted body up to LOOP_READ_LIMIT is converted and
//        |            read on the loop; a larger one is converted and read in
//        |            the page view's own reader queue (one thread at a time,
//        |            in order), which reads nothing of a document that has
//        |            gone (a commit drops what it has not read yet) and frees
//        |            there what it does not hand on.
//   loop thread       the calls run in the order they came, with arguments of
//                     at most MESSAGE_VALUE_LIMIT values, and are answered in
//                     the message's own context. The JavaScript value of the
//                     body is let go on the loop.
//
// Event deliveries go the other way: evaluated in the transport world with
// the token of the document whose listeners they are for, and handed to the
// page world (a talvion-ipc-event) only when that token is the one of the
// document the world runs in.
#pragma once

#include <glib.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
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

// The largest call body, in bytes of its UTF-8 text; a larger one is refused
// (by the transport world already, from its length in UTF-16 code units,
// which are never more than its UTF-8 bytes).
inline constexpr std::size_t MESSAGE_SIZE_LIMIT = std::size_t{16} * 1024 * 1024;
// How deep a call's arguments may nest (arrays and objects).
inline constexpr std::size_t MESSAGE_DEPTH_LIMIT = base::JSON_DEPTH_LIMIT;
// How many JSON values (scalars, arrays and objects) a call's body may hold,
// so that running a call and letting its arguments go stays short on the
// loop whatever the page sends.
inline constexpr std::size_t MESSAGE_VALUE_LIMIT = 50'000;
// The longest command key, in code units of its JSON text in the body.
inline constexpr std::size_t KEY_LENGTH_LIMIT = 512;
// How many calls of one page view may wait for their answer at once; a call
// beyond it is refused at once.
inline constexpr std::size_t WAITING_CALL_LIMIT = 1000;
// How much of one page view's calls may wait for their answer at once, in
// UTF-16 code units of their bodies; a call beyond it is refused before its
// body is read.
inline constexpr std::size_t WAITING_SIZE_LIMIT = std::size_t{64} * 1024 * 1024;
// Admitted bodies up to this many code units are converted and read on the
// loop; larger ones in the page view's reader queue.
inline constexpr std::size_t LOOP_READ_LIMIT = std::size_t{64} * 1024;

inline constexpr std::string_view MESSAGE_TOO_LARGE_TEXT =
    "the native call is larger than 16 MiB and was not read";
inline constexpr std::string_view NO_KEY_TEXT =
    "the native call does not begin with its command key (a JSON string of at most 512 "
    "characters) and was not read";
inline constexpr std::string_view TOO_MANY_WAITING_TEXT =
    "too many native calls are waiting for an answer (at most 1000 at once)";
inline constexpr std::string_view TOO_MUCH_WAITING_TEXT =
    "too many bytes of native calls are waiting for an answer (at most 64 MiB at once)";
inline constexpr std::string_view TOO_DEEP_TEXT =
    "the native call's arguments nest deeper than 128 levels";
inline constexpr std::string_view TOO_MANY_VALUES_TEXT =
    "the native call's arguments hold more than 50000 values";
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
// current address is `shown` (`shown_parsed` its parse, null when it does
// not parse): the same text, or the same URL Standard origin; the
// application's own content, whose origin is opaque, by scheme and host.
bool sender_is_shown(std::string_view sender, std::string_view shown, const url::Url* shown_parsed);

// The head the transport world writes in front of a call's body.
struct CallHead {
  std::string token;   // the sending document's
  std::size_t size;    // the body's length in UTF-16 code units
  std::string sender;  // the document's address when it names it, or empty
  std::string key;     // the command key
};

// "<token>\n<size>\n<sender>\n<key>"; none when the text is not that.
std::optional<CallHead> read_call_head(std::string_view text);

// One decoded page call.
struct TransportCall {
  std::string key;
  JsonValue args;  // null when the page gave none
};

// Reads a call's body, the JSON array [command key, arguments]. Refused: a
// body over MESSAGE_SIZE_LIMIT bytes, one that is not JSON, nests deeper
// than MESSAGE_DEPTH_LIMIT, holds more than MESSAGE_VALUE_LIMIT values or is
// not such an array.
std::expected<TransportCall, std::string> read_transport_body(std::string_view body);

// The text the page's transport resolves or rejects from: {"ok":..,"value":..}.
std::string transport_answer(bool ok, const JsonValue& value);

// The script, for the transport world, that delivers `event` with `payload`
// to `listeners` in the document whose token is `token`, and in no other.
std::string delivery_script(std::string_view token, std::span<const EventCallback> listeners,
                            std::string_view event, const JsonValue& payload);

// What one page view's calls hold while they wait for their answer: how many
// and how many code units of body, counted here on the native side so that
// nothing a page does (document.open(), reloads, frames) sets them back.
// Holds may be let go on any thread.
class WaitingCalls : public std::enable_shared_from_this<WaitingCalls> {
 public:
  // The room one waiting call takes; let go when it is destroyed.
  class Hold {
   public:
    Hold() = default;
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&& other) noexcept;
    ~Hold() { release(); }
    void release();

   private:
    friend class WaitingCalls;
    Hold(std::shared_ptr<WaitingCalls> owner, std::size_t size)
        : owner_(std::move(owner)), size_(size) {}
    std::shared_ptr<WaitingCalls> owner_;
    std::size_t size_ = 0;
  };

  // Room for one more call of `size` code units, or the refusal text of the
  // bound it would pass.
  std::expected<Hold, std::string_view> hold(std::size_t size);
  std::size_t calls() const { return calls_.load(); }
  std::size_t units() const { return units_.load(); }

 private:
  std::atomic<std::size_t> calls_{0};
  std::atomic<std::size_t> units_{0};
};

// The answer to one received message, given in that message's own JavaScript
// context, on the loop thread. Whoever holds it answers once (the platform's
// responder sees to that for page calls); one let go unanswered belongs to a
// page view that is gone.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context);
  PendingReply(PendingReply&& other) noexcept;
  PendingReply& operator=(PendingReply&&) = delete;
  ~PendingReply();

  // The call counts among its page view's waiting calls until it is answered.
  void keep(WaitingCalls::Hold hold) { hold_ = std::move(hold); }
  void answer(bool ok, const JsonValue& value);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  WaitingCalls::Hold hold_;
};

// The native side of one page view's transport (see the picture above).
// Loop thread only.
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
  // calls count. Its token is not known yet; the listeners of the one before
  // are dropped at once, its calls still waiting to be read are answered as
  // from another document, and the reader queue reads none of them.
  void committed(std::string address);
  // A same-document navigation moved the address.
  void moved(std::string address);
  // The page view's current main-frame address.
  const std::string& address() const { return address_; }

  // The delivery script for the shown document's listeners; none while the
  // document has made no call (and so has no listener either).
  std::optional<std::string> delivery(std::span<const EventCallback> listeners,
                                      std::string_view event, const JsonValue& payload) const;

 private:
  struct Reading;

  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  // Whether the call of `head` comes from the shown document; the first call
  // after a commit from a sender of the shown origin makes its token the
  // document's.
  bool belongs(const CallHead& head);
  void set_address(std::string address);
  void read_later(std::shared_ptr<Reading> reading, JSCValue* body);
  void finish_readings();
  // Hands an admitted call its arguments, or the error of their reading.
  static void run_read(PageCallRun run, std::string_view key,
                       std::expected<TransportCall, std::string> result);

  std::shared_ptr<GtkBackend> backend_;
  const NativeWindowId id_;
  GRef<WebKitUserContentManager> manager_;
  std::string address_;
  // address_ parsed, at each navigation; null when it does not parse.
  std::shared_ptr<const url::Url> address_url_;
  // The shown document's token; empty until its first call.
  std::string token_;
  std::shared_ptr<WaitingCalls> waiting_ = std::make_shared<WaitingCalls>();
  // Counts the documents shown; the reader queue reads only for the current.
  std::shared_ptr<std::atomic<std::uint64_t>> document_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // Admitted calls not yet run, in the order they came.
  std::deque<std::shared_ptr<Reading>> readings_;
  // The page view's reader queue: one thread at a time, in order.
  GThreadPool* reader_ = nullptr;
};

}  // namespace talvion::platform::gtk
