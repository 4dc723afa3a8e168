#include "platform/gtk/gtk_transport.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/try.h"
#include "embedded/transport_page_js.h"
#include "embedded/transport_world_js.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_object.h"
#include "platform/local_content_address.h"

namespace talvion::platform::gtk {

namespace {

std::string read_error_text(const base::JsonReadError& error) {
  if (error.kind == base::JsonReadError::Kind::DepthLimit) return std::string(TOO_DEEP_TEXT);
  if (error.kind == base::JsonReadError::Kind::Syntax &&
      error.message.find("surrogate") != std::string::npos) {
    return std::string(LONE_SURROGATE_TEXT);
  }
  return "the native call is not JSON: " + error.display_text();
}

// A JavaScript string literal of `text`.
std::string script_text(std::string_view text) { return JsonValue(std::string(text)).dump(); }

// The UTF-8 text of a string value.
std::string string_of(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data != nullptr ? data : "", size);
  g_bytes_unref(bytes);
  return text;
}

// Element `index` of the array `message` when it is a string.
std::optional<std::string> string_at(JSCValue* message, unsigned index) {
  GRef<JSCValue> element(jsc_value_object_get_property_at_index(message, index));
  if (!element || !jsc_value_is_string(element.get())) return std::nullopt;
  return string_of(element.get());
}

// Reads large call bodies off the loop: a few GLib worker threads shared by
// every page view, made on first use.
constexpr gint READING_THREADS = 2;

void run_reading(gpointer task, gpointer) {
  std::unique_ptr<std::move_only_function<void()>> work(
      static_cast<std::move_only_function<void()>*>(task));
  (*work)();
}

void read_off_the_loop(std::move_only_function<void()> work) {
  static GThreadPool* pool =
      g_thread_pool_new(&run_reading, nullptr, READING_THREADS, FALSE, nullptr);
  g_thread_pool_push(pool, new std::move_only_function<void()>(std::move(work)), nullptr);
}

}  // namespace

std::string page_transport_script() { return std::string(embedded::transport_page_js); }

std::string world_transport_script() {
  // The embedded script is a function expression of the handler's name, the
  // limits, the size of a small call and the answer texts (as JavaScript string literals) for a
  // call over them.
  std::string script(embedded::transport_world_js);
  script += '(';
  script += script_text(TRANSPORT_HANDLER);
  script += ", " + std::to_string(MESSAGE_SIZE_LIMIT);
  script += ", " + std::to_string(WAITING_SIZE_LIMIT);
  script += ", " + std::to_string(LOOP_READ_LIMIT);
  script +=
      ", " + script_text(transport_answer(false, JsonValue(std::string(MESSAGE_TOO_LARGE_TEXT))));
  script +=
      ", " + script_text(transport_answer(false, JsonValue(std::string(TOO_MUCH_WAITING_TEXT))));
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

bool sender_is_shown(std::string_view sender, std::string_view shown,
                     const url::Url* shown_parsed) {
  // The sender is the document's address as it started, which is the
  // committed one until a same-document navigation.
  if (sender == shown) return true;
  auto parsed = url::parse_url(sender);
  if (!parsed || shown_parsed == nullptr) return false;
  if (parsed->scheme() == LOCAL_CONTENT_SCHEME || shown_parsed->scheme() == LOCAL_CONTENT_SCHEME) {
    return parsed->scheme() == shown_parsed->scheme() && parsed->host() == shown_parsed->host();
  }
  // An opaque origin is the same as no other.
  const std::string origin = parsed->origin();
  return origin != "null" && origin == shown_parsed->origin();
}

std::optional<std::string> read_call_key(std::string_view body) {
  auto blank = [&](std::size_t& i) {
    while (i < body.size() &&
           (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
      ++i;
  };
  std::size_t i = 0;
  blank(i);
  if (i >= body.size() || body[i] != '[') return std::nullopt;
  ++i;
  blank(i);
  if (i >= body.size() || body[i] != '"') return std::nullopt;
  const std::size_t start = i++;
  while (i < body.size() && body[i] != '"') i += body[i] == '\\' ? 2 : 1;
  if (i >= body.size()) return std::nullopt;
  const std::string_view token = body.substr(start, i + 1 - start);
  ++i;
  blank(i);
  if (i >= body.size() || body[i] != ',') return std::nullopt;
  auto key = base::read_json_strict(token, 1);
  if (!key || !key->is_string()) return std::nullopt;
  return key->get<std::string>();
}

std::expected<TransportCall, std::string> read_transport_body(std::string_view body) {
  JsonValue message = TRY_WITH(base::read_json_strict(body, MESSAGE_DEPTH_LIMIT), read_error_text);
  if (!message.is_array() || message.size() != 2 || !message[0].is_string()) {
    return std::unexpected(std::string(NOT_A_CALL_TEXT));
  }
  return TransportCall{message[0].get<std::string>(), std::move(message[1])};
}

std::string transport_answer(bool ok, const JsonValue& value) {
  JsonValue record = {{"ok", ok}, {"value", value}};
  return record.dump(-1, ' ', true, JsonValue::error_handler_t::replace);
}

// --- Answers.

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context,
                           std::shared_ptr<std::atomic<std::size_t>> waiting)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))),
      waiting_(std::move(waiting)) {
  waiting_->fetch_add(1);
}

PendingReply::PendingReply(PendingReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      waiting_(std::move(other.waiting_)) {}

PendingReply::~PendingReply() {
  if (reply_ == nullptr) return;
  waiting_->fetch_sub(1);
  // Off the loop the loop has ended, and the page view goes with the process.
  if (!g_main_context_is_owner(g_main_context_default())) return;
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(bool ok, const JsonValue& value) {
  WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
  if (reply == nullptr) return;
  const std::string text = transport_answer(ok, value);
  GRef<JSCValue> answer(jsc_value_new_string(context_, text.c_str()));
  webkit_script_message_reply_return_value(reply, answer.get());
  webkit_script_message_reply_unref(reply);
  g_object_unref(std::exchange(context_, nullptr));
  waiting_->fetch_sub(1);
}

// --- Messages.

// One call whose arguments are being read.
struct PageTransport::Reading {
  // The admitted call's run, when its key was decided before the body was
  // read; empty for a body whose key is read with it.
  PageCallRun run;
  std::string key;
  // For a body read whole: its answer and the page's address at its arrival.
  std::optional<PendingReply> reply;
  std::optional<url::Url> address;
  std::optional<std::expected<TransportCall, std::string>> result;
};

PageTransport::PageTransport(std::shared_ptr<GtkBackend> backend, NativeWindowId id)
    : backend_(std::move(backend)), id_(id) {}

PageTransport::~PageTransport() {
  if (manager_) g_signal_handlers_disconnect_by_data(manager_.get(), this);
}

bool PageTransport::install(WebKitUserContentManager* manager) {
  manager_ = GRef(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
  const std::string signal =
      "script-message-with-reply-received::" + std::string(TRANSPORT_HANDLER);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageTransport::on_message), this);
  return install_transport(manager);
}

void PageTransport::committed(std::string address) {
  std::shared_ptr<PageTransport> self = shared_from_this();
  address_ = std::move(address);
  // Before any message of the new document is handled.
  if (BackendClient* client = backend_->client()) client->document_started(id_);
  for (auto& reading : std::exchange(readings_, {})) {
    reading->result = std::unexpected(std::string(OTHER_DOCUMENT_TEXT));
    finish(*reading);
  }
}

int PageTransport::on_message(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, void* self) {
  // The call may destroy the window, and with it this transport: it is held
  // until the message is handled. The signal's emission holds the content
  // manager meanwhile.
  std::shared_ptr<PageTransport> transport = static_cast<PageTransport*>(self)->shared_from_this();
  transport->receive(value, reply);
  return TRUE;
}

void PageTransport::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  PendingReply pending(reply, context, waiting_calls_);
  auto refuse = [&](std::string_view text) { pending.answer(false, JsonValue(std::string(text))); };
  if (waiting_calls_->load() > WAITING_CALL_LIMIT) return refuse(TOO_MANY_WAITING_TEXT);
  // A small call comes as one text, "<sender>\n<body>"; a large one as
  // [sender, command key or null, body], so that its body is read only once
  // the call is admitted.
  std::string text;
  std::string_view sender;
  std::string_view body;       // read already: in `text`, or in `large`
  std::string large;           // a large call's body, once read
  GRef<JSCValue> large_value;  // a large call's body, to be read
  std::optional<std::string> key;
  if (jsc_value_is_string(value)) {
    text = string_of(value);
    if (text.size() > MESSAGE_SIZE_LIMIT) return refuse(MESSAGE_TOO_LARGE_TEXT);
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string::npos) return refuse(NOT_A_CALL_TEXT);
    sender = std::string_view(text).substr(0, line_end);
    body = std::string_view(text).substr(line_end + 1);
    key = read_call_key(body);
  } else if (jsc_value_is_array(value)) {
    std::optional<std::string> head = string_at(value, 0);
    if (!head) return refuse(NOT_A_CALL_TEXT);
    text = std::move(*head);
    sender = text;
    large_value = GRef(jsc_value_object_get_property_at_index(value, 2));
    if (!large_value || !jsc_value_is_string(large_value.get())) return refuse(NOT_A_CALL_TEXT);
    key = string_at(value, 1);
  } else {
    return refuse(NOT_A_CALL_TEXT);
  }
  auto parsed = url::parse_url(address_);
  std::optional<url::Url> address;
  if (parsed) address = std::move(*parsed);
  if (!sender_is_shown(sender, address_, address ? &*address : nullptr)) {
    return refuse(OTHER_DOCUMENT_TEXT);
  }
  const std::size_t sender_size = sender.size();

  auto reading = std::make_shared<Reading>();
  if (key) {
    // Decided from the key before anything else of the call is read: a
    // refused call costs only that.
    BackendClient* client = backend_->client();
    if (client == nullptr) return;
    reading->key = *key;
    reading->run = client->page_message(
        id_, PageMessage{std::move(*key), std::move(address),
                         [pending = std::move(pending)](bool ok, JsonValue answer) mutable {
                           pending.answer(ok, answer);
                         }});
    if (!reading->run) return;
    // A small call with none before it waiting is run at once.
    if (!large_value && readings_.empty() && body.size() <= LOOP_READ_LIMIT) {
      return run_read(std::move(reading->run), reading->key, read_transport_body(body));
    }
  } else {
    reading->reply.emplace(std::move(pending));
    reading->address = std::move(address);
  }
  if (large_value) {
    large = string_of(large_value.get());
    body = large;
  }
  if (sender_size + 1 + body.size() > MESSAGE_SIZE_LIMIT) {
    reading->result = std::unexpected(std::string(MESSAGE_TOO_LARGE_TEXT));
    return read(std::move(reading), {});
  }
  read(std::move(reading), large_value ? std::move(large) : std::string(body));
}

void PageTransport::read(std::shared_ptr<Reading> reading, std::string body) {
  readings_.push_back(reading);
  if (reading->result || body.size() <= LOOP_READ_LIMIT) {
    if (!reading->result) reading->result = read_transport_body(body);
    return finish_readings();
  }
  std::weak_ptr<PageTransport> weak = weak_from_this();
  std::shared_ptr<GtkBackend> backend = backend_;
  read_off_the_loop([weak, backend, reading, body = std::move(body)]() mutable {
    auto result = read_transport_body(body);
    body = {};
    (void)backend->post([weak, reading = std::move(reading), result = std::move(result)]() mutable {
      reading->result = std::move(result);
      if (auto transport = weak.lock()) transport->finish_readings();
    });
  });
}

void PageTransport::finish_readings() {
  std::shared_ptr<PageTransport> self = shared_from_this();
  while (!readings_.empty() && readings_.front()->result) {
    std::shared_ptr<Reading> reading = std::move(readings_.front());
    readings_.pop_front();
    finish(*reading);
  }
}

void PageTransport::run_read(PageCallRun run, std::string_view key,
                             std::expected<TransportCall, std::string> result) {
  if (!result) return run(std::unexpected(std::move(result.error())));
  if (result->key != key) return run(std::unexpected(std::string(NOT_A_CALL_TEXT)));
  run(std::move(result->args));
}

void PageTransport::finish(Reading& reading) {
  std::expected<TransportCall, std::string> result = std::move(*reading.result);
  if (reading.run) return run_read(std::move(reading.run), reading.key, std::move(result));
  PendingReply reply = std::move(*reading.reply);
  if (!result) return reply.answer(false, JsonValue(std::move(result.error())));
  BackendClient* client = backend_->client();
  if (client == nullptr) return;
  PageCallRun run = client->page_message(
      id_, PageMessage{std::move(result->key), std::move(reading.address),
                       [reply = std::move(reply)](bool ok, JsonValue answer) mutable {
                         reply.answer(ok, answer);
                       }});
  if (run) run(std::move(result->args));
}

}  // namespace talvion::platform::gtk
