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
//        |            none, or over 16 MiB, and every call of a document
//        |            whose address is over ADDRESS_LENGTH_LIMIT, is answered
//        |            here and goes no further) and posts [head, body], the
//        |            head "<token>\n<period>\n<body length>\n<key>" (a body
//        |            up to LOOP_READ_LIMIT as the one text head + "\n" + body)
//        | script message (WebKit copies it into the UI process)
//   loop thread       PageTransport::receive reads the head alone: the token
//        |            and the period must be the ones the shown document's
//        |            world gave when asked after the last commit (a call
//        |            that comes before the answer waits for it); the view's
//        |            waiting bound; the platform's admission from the key,
//        |            the window and the address parsed at the last
//        |            navigation. A refused call is answered and its body let
//        |            go unconverted.
//   loop or reader    an admitted body up to LOOP_READ_LIMIT is converted and
//        |            read on the loop; a larger one is converted and read in
//        |            the page view's own reader queue (one thread at a time,
//        |            in order), which reads nothing of a document that has
//        |            gone (a commit drops what it has not read yet) and frees
//        |            there what it does not hand on.
//   loop thread       the calls run in the order they came and are answered in
//                     the message's own context; the arguments of a call read
//                     in the reader queue go back there to be freed. The
//                     JavaScript value of the body is let go on the loop.
//
// Event deliveries go the other way, those of one turn of the loop together
// (and before the next answer): evaluated in the transport world with
// the token and the period of the document whose listeners they are for, and
// handed to the page world (a talvion-ipc-event) only when they are the ones
// of the document the world runs in, as it is now.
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
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;

namespace talvion::platform::gtk {

class GtkBackend;
class ValueText;
class PageTransport;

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
// The longest command key, in UTF-16 code units of its JSON text in the body
// (between the quotes, escapes as written).
inline constexpr std::size_t KEY_LENGTH_LIMIT = 512;
// The longest address of a document that may call, in characters (an
// address is ASCII text). WebKit's work for each script message grows with
// the sender's address, so a document with a longer one posts none: its
// transport world answers each call itself.
inline constexpr std::size_t ADDRESS_LENGTH_LIMIT = std::size_t{32} * 1024;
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
    "the native call is larger than 16 MiB (16777216 bytes of UTF-8) and was not read";
inline constexpr std::string_view NO_KEY_TEXT =
    "the native call does not begin with its command key (a JSON string of at most 512 "
    "UTF-16 code units) and was not read";
inline constexpr std::string_view ADDRESS_TOO_LONG_TEXT =
    "the page's address is longer than 32768 characters, so its native calls are not sent";
inline constexpr std::string_view TOO_MANY_WAITING_TEXT =
    "too many native calls are waiting for an answer (at most 1000 at once)";
inline constexpr std::string_view TOO_MUCH_WAITING_TEXT =
    "too much of native calls is waiting for an answer (at most 64 Mi UTF-16 code units of "
    "their text at once)";
inline constexpr std::string_view TOO_DEEP_TEXT =
    "the native call nests deeper than 128 levels of arrays and objects (its own [key, "
    "arguments] array counts as one)";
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

// The head the transport world writes in front of a call's body.
struct CallHead {
  std::string token;     // the sending document's
  std::uint64_t period;  // the document's: even while shown, odd while hidden
  std::size_t size;      // the body's length in UTF-16 code units
  std::string key;       // the command key
};

// "<token>\n<period>\n<size>\n<key>"; none when the text is not that.
std::optional<CallHead> read_call_head(std::string_view text);

// A document's state as its transport world tells it: "<token>\n<period>".
struct DocumentState {
  std::string token;
  std::uint64_t period;
};
std::optional<DocumentState> read_document_state(std::string_view text);

// One decoded page call.
struct TransportCall {
  std::string key;
  JsonValue args;  // null when the page gave none
};

// Reads a call's body, the JSON array [command key, arguments]. Refused: a
// body over MESSAGE_SIZE_LIMIT bytes, one that is not JSON, nests deeper
// than MESSAGE_DEPTH_LIMIT or is not such an array.
std::expected<TransportCall, std::string> read_transport_body(std::string_view body);

// The text the page's transport resolves or rejects from: {"ok":..,"value":..}.
std::string transport_answer(bool ok, const JsonValue& value);

// The script, for the transport world, that delivers `event` with `payload`
// to `listeners` in the document whose token is `token` while its period is
// `period`, and in no other.
std::string delivery_script(std::string_view token, std::uint64_t period,
                            std::span<const EventCallback> listeners, std::string_view event,
                            const JsonValue& payload);

// The script, for the transport world, that gives the document's state.
inline constexpr std::string_view STATE_SCRIPT =
    "globalThis.__TALVION_WORLD__ ? globalThis.__TALVION_WORLD__.state() : null";
// How many times the native side asks a document for its state, after a
// commit, while calls wait for it and the world has not answered yet.
inline constexpr int STATE_QUERY_LIMIT = 8;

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
  // The event deliveries of `transport` made before the answer reach the
  // page before it.
  void after(std::weak_ptr<PageTransport> transport) { transport_ = std::move(transport); }
  void answer(bool ok, const JsonValue& value);

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  WaitingCalls::Hold hold_;
  std::weak_ptr<PageTransport> transport_;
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
  // The page view whose documents the transport asks for their state; null
  // once it is gone.
  void set_view(WebKitWebView* view) { view_ = view; }

  // A main-frame document committed at `address`: from here on only its
  // calls count. Its token is not known yet, and is asked for at once; the
  // listeners of the one before are dropped at once, its calls still waiting
  // to be read are answered as from another document, and the reader queue
  // reads none of them.
  void committed(std::string address);
  // The web process ended: no document is shown until the next commit.
  void ended();
  // A same-document navigation moved the address.
  void moved(std::string address);
  // The page view's current main-frame address.
  const std::string& address() const { return address_; }

  // Delivers to the shown document's listeners; to none while the
  // document's state is not known. The deliveries of one turn
  // of the loop go in one evaluation, at the end of the turn or before the
  // next answer to the page, whichever comes first.
  void deliver(std::span<const EventCallback> listeners, std::string_view event,
               const JsonValue& payload);
  void flush_deliveries();

 private:
  struct Reading;
  struct Waiting;

  static int on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                        void* self);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  // A call whose head is read and whose document is the shown one; `whole`
  // is the text of a small call's message when it is converted already.
  void admit(CallHead head, JSCValue* value, PendingReply pending,
             const ValueText* whole = nullptr);
  // Whether the call of `head` comes from the shown document while it is
  // shown, in the period its world told or a later one.
  bool belongs(const CallHead& head);
  // A new document (or none): forgets the state and drops what the one
  // before left.
  void restart();
  void ask_state();
  static void on_state(GObject* view, GAsyncResult* result, void* data);
  void told_state(std::uint64_t document, std::optional<DocumentState> state);
  void set_address(std::string address);
  void read_later(std::shared_ptr<Reading> reading, JSCValue* body);
  void finish_readings();
  // Hands an admitted call its arguments, or the error of their reading;
  // what is left of `large` ones is let go in the reader queue.
  void run_read(PageCallRun run, std::string_view key,
                std::expected<TransportCall, std::string> result, bool large);

  std::shared_ptr<GtkBackend> backend_;
  const NativeWindowId id_;
  GRef<WebKitUserContentManager> manager_;
  std::string address_;
  // address_ parsed, at each navigation; null when it does not parse.
  std::shared_ptr<const url::Url> address_url_;
  WebKitWebView* view_ = nullptr;
  // The shown document's token and period; the token is empty until its
  // world has told them.
  std::string token_;
  std::uint64_t period_ = 0;
  // The times the shown document was asked for its state; whether an answer
  // is awaited.
  int queries_ = 0;
  bool asking_ = false;
  // Calls that came before the shown document's state was known, in order.
  std::deque<Waiting> early_;
  // The delivery scripts not evaluated yet, and the idle source that will.
  std::string deliveries_;
  guint delivery_flush_ = 0;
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
