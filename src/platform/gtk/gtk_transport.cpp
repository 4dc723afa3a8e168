#include "platform/gtk/gtk_transport.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <utility>

#include "base/try.h"
#include "embedded/transport_page_js.h"
#include "embedded/transport_world_js.h"
// From below: the loop this transport reports to (see gtk_backend.h).
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_object.h"
#include "platform/local_content_address.h"

namespace talvion::platform::gtk {

// The UTF-8 text of a string value, in the buffer JavaScriptCore writes it
// to (a copy of its own, which outlives the value).
class ValueText {
 public:
  explicit ValueText(JSCValue* value) : bytes_(jsc_value_to_string_as_bytes(value)) {}
  ~ValueText() {
    if (bytes_ != nullptr) g_bytes_unref(bytes_);
  }
  ValueText(const ValueText&) = delete;
  ValueText& operator=(const ValueText&) = delete;

  std::string_view view() const {
    gsize size = 0;
    const auto* data =
        bytes_ != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes_, &size)) : nullptr;
    return data != nullptr ? std::string_view(data, size) : std::string_view();
  }

 private:
  GBytes* bytes_;
};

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

// A small call's one text: its head (up to the fourth line feed) and its
// body; none when it has fewer lines.
std::optional<std::pair<std::string_view, std::string_view>> one_text_parts(std::string_view text) {
  std::size_t at = 0;
  for (int field = 0; field < 4; ++field) {
    at = text.find('\n', at);
    if (at == std::string_view::npos) return std::nullopt;
    if (field < 3) ++at;
  }
  return std::pair(text.substr(0, at), text.substr(at + 1));
}

// Element `index` of the array `message` when it is a string.
std::optional<std::string> string_at(JSCValue* message, unsigned index) {
  GRef<JSCValue> element(jsc_value_object_get_property_at_index(message, index));
  if (!element || !jsc_value_is_string(element.get())) return std::nullopt;
  return std::string(ValueText(element.get()).view());
}

void run_reading(gpointer task, gpointer) {
  std::unique_ptr<std::move_only_function<void()>> work(
      static_cast<std::move_only_function<void()>*>(task));
  (*work)();
}

// The length of UTF-8 text in UTF-16 code units.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++units;  // the first byte of a character
    if (c >= 0xF0) ++units;           // one beyond the basic plane takes two
  }
  return units;
}

std::size_t digits_value(std::string_view text, bool& ok) {
  std::size_t value = 0;
  ok = !text.empty() && text.size() <= 12;
  for (char c : text) {
    if (c < '0' || c > '9') ok = false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
  }
  return value;
}

// Empties a value from its leaves up. The JSON library's destructor moves
// the members of an array or object into a stack of its own before it
// destroys them (so that deep nesting cannot overflow the call stack), which
// for a large value costs as much memory again as the value itself. The
// values admitted are at most `MESSAGE_DEPTH_LIMIT` levels deep, so emptying each
// container from its leaves up recurses that far at most, and leaves the
// destructor nothing to move.
void empty_in_place(JsonValue& value) {
  if (value.is_array()) {
    auto& items = value.get_ref<JsonValue::array_t&>();
    for (JsonValue& item : items) empty_in_place(item);
    items.clear();
  } else if (value.is_object()) {
    auto& members = value.get_ref<JsonValue::object_t&>();
    for (auto& member : members) empty_in_place(member.second);
    members.clear();
  }
}

}  // namespace

std::string page_transport_script() { return std::string(embedded::transport_page_js); }

std::string world_transport_script() {
  // The embedded script is a function expression of the handler's name, the
  // size limit, the longest key, the longest address, the longest body that
  // goes as one text and the answer texts (as
  // JavaScript string literals) for a call over the limit, one without a key
  // and one of a document whose address is too long.
  auto refusal = [](std::string_view text) {
    return script_text(transport_answer(false, JsonValue(std::string(text))));
  };
  std::string script(embedded::transport_world_js);
  script += '(';
  script += script_text(TRANSPORT_HANDLER);
  script += ", " + std::to_string(MESSAGE_SIZE_LIMIT);
  script += ", " + std::to_string(KEY_LENGTH_LIMIT);
  script += ", " + std::to_string(ADDRESS_LENGTH_LIMIT);
  script += ", " + std::to_string(LOOP_READ_LIMIT);
  script += ", " + refusal(MESSAGE_TOO_LARGE_TEXT);
  script += ", " + refusal(NO_KEY_TEXT);
  script += ", " + refusal(ADDRESS_TOO_LONG_TEXT);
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

std::optional<CallHead> read_call_head(std::string_view text) {
  CallHead head;
  std::string_view rest = text;
  auto field = [&rest](std::string_view& out) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    out = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
  };
  std::string_view token, period, size;
  if (!field(token) || !field(period) || !field(size) || token.empty()) return std::nullopt;
  bool ok = false, period_ok = false;
  head.size = digits_value(size, ok);
  head.period = digits_value(period, period_ok);
  if (!ok || !period_ok) return std::nullopt;
  head.token = std::string(token);
  head.key = std::string(rest);
  return head;
}

std::optional<DocumentState> read_document_state(std::string_view text) {
  const std::size_t end = text.find('\n');
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  bool ok = false;
  const std::uint64_t period = digits_value(text.substr(end + 1), ok);
  if (!ok) return std::nullopt;
  return DocumentState{std::string(text.substr(0, end)), period};
}

std::expected<TransportCall, std::string> read_transport_body(std::string_view body) {
  if (body.size() > MESSAGE_SIZE_LIMIT) return std::unexpected(std::string(MESSAGE_TOO_LARGE_TEXT));
  auto read = base::read_json_strict(body, MESSAGE_DEPTH_LIMIT, base::RepeatedMember::Refused);
  JsonValue message = TRY_WITH(std::move(read), read_error_text);
  if (!message.is_array() || message.size() != 2 || !message[0].is_string()) {
    return std::unexpected(std::string(NOT_A_CALL_TEXT));
  }
  return TransportCall{message[0].get<std::string>(), std::move(message[1])};
}

std::string transport_answer(bool ok, const JsonValue& value) {
  // As the record {"ok": ok, "value": value} dumps, without copying the value.
  std::string text(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"value":)");
  text.append(value.dump(-1, ' ', true, JsonValue::error_handler_t::replace));
  text.push_back('}');
  return text;
}

std::string delivery_script(std::string_view token, std::uint64_t period,
                            std::span<const EventCallback> listeners, std::string_view event,
                            const JsonValue& payload) {
  auto json = [](const JsonValue& value) {
    return value.dump(-1, ' ', true, JsonValue::error_handler_t::replace);
  };
  JsonValue callbacks = JsonValue::array();
  for (const EventCallback& listener : listeners)
    callbacks.push_back({listener.handler, listener.id});
  // [event, payload, callbacks], the payload written where it stands.
  std::string detail(1, '[');
  detail.append(json(JsonValue(std::string(event)))).append(1, ',');
  detail.append(json(payload)).append(1, ',');
  detail.append(json(callbacks)).append(1, ']');
  std::string script("globalThis.__TALVION_WORLD__ && globalThis.__TALVION_WORLD__.deliver(");
  script.append(script_text(token)).append(", ").append(std::to_string(period));
  script.append(", ").append(script_text(detail)).append(");");
  return script;
}

// --- Waiting calls.

WaitingCalls::Hold::Hold(Hold&& other) noexcept
    : owner_(std::move(other.owner_)), size_(std::exchange(other.size_, 0)) {}

WaitingCalls::Hold& WaitingCalls::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = std::move(other.owner_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void WaitingCalls::Hold::release() {
  std::shared_ptr<WaitingCalls> owner = std::move(owner_);
  if (owner == nullptr) return;
  owner->calls_.fetch_sub(1);
  owner->units_.fetch_sub(size_);
  size_ = 0;
}

std::expected<WaitingCalls::Hold, std::string_view> WaitingCalls::hold(std::size_t size) {
  if (calls_.load() >= WAITING_CALL_LIMIT) return std::unexpected(TOO_MANY_WAITING_TEXT);
  if (size > WAITING_SIZE_LIMIT || units_.load() > WAITING_SIZE_LIMIT - size) {
    return std::unexpected(TOO_MUCH_WAITING_TEXT);
  }
  calls_.fetch_add(1);
  units_.fetch_add(size);
  return Hold(shared_from_this(), size);
}

// --- Answers.

PendingReply::PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
    : reply_(webkit_script_message_reply_ref(reply)),
      context_(JSC_CONTEXT(g_object_ref(context))) {}

PendingReply::PendingReply(PendingReply&& other) noexcept
    : reply_(std::exchange(other.reply_, nullptr)),
      context_(std::exchange(other.context_, nullptr)),
      hold_(std::move(other.hold_)) {}

PendingReply::~PendingReply() {
  if (reply_ == nullptr) return;
  // Off the loop the loop has ended, and the page view goes with the process.
  if (!g_main_context_is_owner(g_main_context_default())) return;
  webkit_script_message_reply_unref(reply_);
  g_object_unref(context_);
}

void PendingReply::answer(bool ok, const JsonValue& value) {
  WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
  if (reply == nullptr) return;
  if (auto transport = transport_.lock()) transport->flush_deliveries();
  const std::string text = transport_answer(ok, value);
  GRef<JSCValue> answer(jsc_value_new_string(context_, text.c_str()));
  webkit_script_message_reply_return_value(reply, answer.get());
  webkit_script_message_reply_unref(reply);
  g_object_unref(std::exchange(context_, nullptr));
  hold_.release();
}

// --- Messages.

// One admitted call, waiting for its arguments or its turn.
struct PageTransport::Reading {
  PageCallRun run;
  std::string key;
  std::optional<std::expected<TransportCall, std::string>> result;
  bool large = false;  // read in the reader queue
};

// A call that came before the shown document's state was known.
struct PageTransport::Waiting {
  CallHead head;
  GRef<JSCValue> value;
  PendingReply pending;
};

// One question to a document for its state.
struct StateQuery {
  std::weak_ptr<PageTransport> transport;
  std::uint64_t document;
};

PageTransport::PageTransport(std::shared_ptr<GtkBackend> backend, NativeWindowId id)
    : backend_(std::move(backend)),
      id_(id),
      reader_(g_thread_pool_new(&run_reading, nullptr, 1, FALSE, nullptr)) {}

PageTransport::~PageTransport() {
  if (delivery_flush_ != 0) g_source_remove(delivery_flush_);
  if (manager_) g_signal_handlers_disconnect_by_data(manager_.get(), this);
  // What the queue still holds is read no more; the queue goes once its
  // thread is done with the body in hand.
  document_->fetch_add(1);
  g_thread_pool_free(reader_, FALSE, FALSE);
  // The runs not yet given their arguments go unanswered, here on the loop.
  for (auto& reading : readings_) reading->run = nullptr;
}

bool PageTransport::install(WebKitUserContentManager* manager) {
  manager_ = GRef(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager)));
  const std::string signal =
      "script-message-with-reply-received::" + std::string(TRANSPORT_HANDLER);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&PageTransport::on_message), this);
  return install_transport(manager);
}

void PageTransport::set_address(std::string address) {
  address_ = std::move(address);
  auto parsed = url::parse_url(address_);
  address_url_ = parsed ? std::make_shared<const url::Url>(std::move(*parsed)) : nullptr;
}

void PageTransport::moved(std::string address) { set_address(std::move(address)); }

void PageTransport::restart() {
  std::shared_ptr<PageTransport> self = shared_from_this();
  // What was to go to the document before has no listener any more.
  deliveries_.clear();
  token_.clear();
  queries_ = 0;
  asking_ = false;
  document_->fetch_add(1);
  // Before any message of the new document is handled.
  if (BackendClient* client = backend_->client()) client->document_started(id_);
  // Each run leaves its reading here, on the loop: the reader queue may still
  // hold the reading, and lets go of it on its own thread.
  for (auto& reading : std::exchange(readings_, {})) {
    std::exchange(reading->run, nullptr)(std::unexpected(std::string(OTHER_DOCUMENT_TEXT)));
  }
  for (Waiting& waiting : std::exchange(early_, {})) {
    waiting.pending.answer(false, JsonValue(std::string(OTHER_DOCUMENT_TEXT)));
  }
}

void PageTransport::committed(std::string address) {
  set_address(std::move(address));
  restart();
  // The page view shows the committed document by now, in whatever web
  // process it lives: the question reaches it, and a document the view has
  // left (which a process swap may still hear from) is never asked.
  ask_state();
}

void PageTransport::ended() { restart(); }

void PageTransport::ask_state() {
  if (view_ == nullptr || asking_ || queries_ >= STATE_QUERY_LIMIT) return;
  asking_ = true;
  ++queries_;
  const std::string world(TRANSPORT_WORLD);
  webkit_web_view_evaluate_javascript(
      view_, STATE_SCRIPT.data(), static_cast<gssize>(STATE_SCRIPT.size()), world.c_str(), nullptr,
      nullptr, &PageTransport::on_state, new StateQuery{weak_from_this(), document_->load()});
}

void PageTransport::on_state(GObject* view, GAsyncResult* result, void* data) {
  std::unique_ptr<StateQuery> query(static_cast<StateQuery*>(data));
  GError* error = nullptr;
  GRef<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error));
  if (error != nullptr) g_error_free(error);
  std::optional<DocumentState> state;
  if (value && jsc_value_is_string(value.get())) {
    state = read_document_state(ValueText(value.get()).view());
  }
  if (auto transport = query->transport.lock()) transport->told_state(query->document, state);
}

void PageTransport::told_state(std::uint64_t document, std::optional<DocumentState> state) {
  // An answer for a document shown before is no answer for this one.
  if (document != document_->load()) return;
  std::shared_ptr<PageTransport> self = shared_from_this();
  asking_ = false;
  if (!state) {
    // The world had not run yet: the calls that wait prove it has by now.
    if (!early_.empty() && queries_ < STATE_QUERY_LIMIT) return ask_state();
    for (Waiting& waiting : std::exchange(early_, {})) {
      waiting.pending.answer(false, JsonValue(std::string(OTHER_DOCUMENT_TEXT)));
    }
    return;
  }
  token_ = std::move(state->token);
  period_ = state->period;
  // In the order they came; a commit they cause ends the loop.
  while (!early_.empty() && document == document_->load()) {
    Waiting waiting = std::move(early_.front());
    early_.pop_front();
    if (!belongs(waiting.head)) {
      waiting.pending.answer(false, JsonValue(std::string(OTHER_DOCUMENT_TEXT)));
      continue;
    }
    admit(std::move(waiting.head), waiting.value.get(), std::move(waiting.pending));
  }
}

void PageTransport::deliver(std::span<const EventCallback> listeners, std::string_view event,
                            const JsonValue& payload) {
  if (token_.empty() || view_ == nullptr) return;
  deliveries_ += delivery_script(token_, period_, listeners, event, payload);
  if (delivery_flush_ != 0) return;
  delivery_flush_ = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* transport = static_cast<PageTransport*>(data);
        transport->delivery_flush_ = 0;
        transport->flush_deliveries();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void PageTransport::flush_deliveries() {
  if (deliveries_.empty()) return;
  const std::string script = std::exchange(deliveries_, {});
  if (view_ == nullptr) return;
  // In the transport's world, which hands each delivery to the page only in
  // the document whose token and period it carries.
  const std::string world(TRANSPORT_WORLD);
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                      world.c_str(), nullptr, nullptr, nullptr, nullptr);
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

bool PageTransport::belongs(const CallHead& head) {
  // Only the token of the document the page view showed at the latest
  // commit counts, and no period before the one it told. A later even period
  // is the document shown again after it told (the back/forward cache may
  // show it only after the question reached it): from then on that period
  // counts. The odd period right after the one told is the same document
  // from its pagehide on: until the next commit (which clears the token) it
  // is still the document the page view shows, so what it does on its way
  // out (saving its state, say) runs; a call it makes once the next
  // document has committed, as after a change of web process, never does.
  if (head.token != token_ || head.period < period_) return false;
  if (head.period % 2 != 0) return period_ % 2 == 0 && head.period == period_ + 1;
  period_ = head.period;
  return true;
}

void PageTransport::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  PendingReply pending(reply, jsc_value_get_context(value));
  pending.after(weak_from_this());
  auto refuse = [&](std::string_view text) { pending.answer(false, JsonValue(std::string(text))); };
  // [head, body]: the head alone is read until the call is admitted. A small
  // call's one text is converted whole, its body read only once admitted.
  std::optional<ValueText> whole;
  std::optional<CallHead> head;
  if (jsc_value_is_string(value)) {
    whole.emplace(value);
    auto parts = one_text_parts(whole->view());
    if (parts) head = read_call_head(parts->first);
    if (head && head->size > LOOP_READ_LIMIT) return refuse(NOT_A_CALL_TEXT);
  } else if (jsc_value_is_array(value)) {
    std::optional<std::string> head_text = string_at(value, 0);
    if (head_text) head = read_call_head(*head_text);
  }
  if (!head) return refuse(NOT_A_CALL_TEXT);
  const bool known = !token_.empty();
  if (known && !belongs(*head)) return refuse(OTHER_DOCUMENT_TEXT);
  if (head->size > MESSAGE_SIZE_LIMIT) return refuse(MESSAGE_TOO_LARGE_TEXT);
  // The world measured the key's JSON text, which is never shorter.
  if (utf16_length(head->key) > KEY_LENGTH_LIMIT) return refuse(NO_KEY_TEXT);
  auto hold = waiting_->hold(head->size);
  if (!hold) return refuse(hold.error());
  pending.keep(std::move(*hold));
  if (!known) {
    // The shown document's state is not known yet: the call waits for it
    // (and is decided then), its body unread.
    if (queries_ >= STATE_QUERY_LIMIT && !asking_) return refuse(OTHER_DOCUMENT_TEXT);
    early_.push_back(
        Waiting{std::move(*head), GRef(JSC_VALUE(g_object_ref(value))), std::move(pending)});
    return ask_state();
  }
  admit(std::move(*head), value, std::move(pending), whole ? &*whole : nullptr);
}

void PageTransport::admit(CallHead head, JSCValue* value, PendingReply pending,
                          const ValueText* whole) {
  BackendClient* client = backend_->client();
  if (client == nullptr) return;
  std::string key = head.key;
  PageCallRun run = client->page_message(
      id_, PageMessage{std::move(head.key), address_url_,
                       [pending = std::move(pending)](bool ok, JsonValue answer) mutable {
                         pending.answer(ok, answer);
                       }});
  if (!run) return;
  if (jsc_value_is_string(value)) {
    std::optional<ValueText> own;
    if (whole == nullptr) whole = &own.emplace(value);
    auto parts = one_text_parts(whole->view());
    if (!parts) {
      run(std::unexpected(std::string(NOT_A_CALL_TEXT)));
      return;
    }
    auto result = read_transport_body(parts->second);
    if (readings_.empty()) return run_read(std::move(run), key, std::move(result), false);
    readings_.push_back(std::make_shared<Reading>(
        Reading{std::move(run), std::move(key), std::move(result), false}));
    return;
  }
  GRef<JSCValue> body(jsc_value_object_get_property_at_index(value, 1));
  if (!body || !jsc_value_is_string(body.get())) {
    run(std::unexpected(std::string(NOT_A_CALL_TEXT)));
    return;
  }
  auto reading = [&](bool large) {
    return std::make_shared<Reading>(Reading{std::move(run), std::move(key), std::nullopt, large});
  };
  if (head.size > LOOP_READ_LIMIT) return read_later(reading(true), body.release());
  auto result = read_transport_body(ValueText(body.get()).view());
  // A call with none before it waiting is run at once.
  if (readings_.empty()) return run_read(std::move(run), key, std::move(result), false);
  readings_.push_back(reading(false));
  readings_.back()->result = std::move(result);
}

void PageTransport::read_later(std::shared_ptr<Reading> reading, JSCValue* body) {
  readings_.push_back(reading);
  std::weak_ptr<PageTransport> weak = weak_from_this();
  std::shared_ptr<GtkBackend> backend = backend_;
  std::shared_ptr<std::atomic<std::uint64_t>> shown = document_;
  const std::uint64_t document = document_->load();
  auto work = [weak, backend, shown, document, body, reading = std::move(reading)]() mutable {
    // The JavaScript value goes on the loop, where its context lives.
    auto let_go = [&backend, body] {
      if (!backend->post([body] { g_object_unref(body); })) {
        // The loop has ended; the value goes with the process.
      }
    };
    if (shown->load() != document) return let_go();
    std::optional<ValueText> text(std::in_place, body);
    let_go();
    if (shown->load() != document) return;
    auto result = read_transport_body(text->view());
    text.reset();
    // Arguments of a document that went in the meantime are let go here.
    if (shown->load() != document) {
      if (result) empty_in_place(result->args);
      return;
    }
    (void)backend->post([weak, reading = std::move(reading), result = std::move(result)]() mutable {
      reading->result = std::move(result);
      if (auto transport = weak.lock()) transport->finish_readings();
    });
  };
  g_thread_pool_push(reader_, new std::move_only_function<void()>(std::move(work)), nullptr);
}

void PageTransport::finish_readings() {
  std::shared_ptr<PageTransport> self = shared_from_this();
  while (!readings_.empty() && readings_.front()->result) {
    std::shared_ptr<Reading> reading = std::move(readings_.front());
    readings_.pop_front();
    run_read(std::move(reading->run), reading->key, std::move(*reading->result), reading->large);
  }
}

void PageTransport::run_read(PageCallRun run, std::string_view key,
                             std::expected<TransportCall, std::string> result, bool large) {
  if (!result) {
    run(std::unexpected(std::move(result.error())));
    return;
  }
  JsonValue args = std::move(result->args);
  JsonValue rest = result->key == key ? run(std::move(args))
                                      : run(std::unexpected(std::string(NOT_A_CALL_TEXT)));
  if (rest.is_null()) rest = std::move(args);
  // Letting go of a large value takes long (seconds, for 16 MiB of small
  // values): it goes back to the reader queue, ahead of the readings waiting
  // there, so that no more than the one in hand is held beside it.
  if (!large || rest.is_primitive()) return;
  auto* task = new std::move_only_function<void()>(
      [rest = std::move(rest)]() mutable { empty_in_place(rest); });
  g_thread_pool_push(reader_, task, nullptr);
  g_thread_pool_move_to_front(reader_, task);
}

}  // namespace talvion::platform::gtk
