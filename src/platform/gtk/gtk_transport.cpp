#include "platform/gtk/gtk_transport.h"

#include <glib.h>

#include <optional>

namespace talvion::platform::gtk {

namespace {

// The wire between the two worlds: events on the top document whose detail
// is a text of lines "<id>:<JSON>", one call (or answer) a line; JSON text as
// JSON.stringify and the native side write it holds no line feed. Calls made
// in one turn of the page's script go over in one event, and answers given in
// one turn come back in one.
//
// The page world's half. It holds no secret: what it hands the transport
// world is the call's text alone, so page code that hooks JSON.stringify,
// toJSON or the event objects sees only its own call. Calls made before the
// transport world's script ran (the two worlds' start scripts run in no set
// order) wait for its ready event.
constexpr std::string_view PAGE_SCRIPT = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__TALVION_IPC__')) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const Custom = CustomEvent;
  const later = queueMicrotask;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const P = Promise;
  const text = String;
  const missing = {ok: false, value: 'the native transport is missing'};
  const waiting = new Map();
  let outbox = [];  // {id, line} not yet taken by the transport world
  let scheduled = false;
  let ready = false;
  let next = 1;
  function reason(error) {
    return error && typeof error.message === 'string' ? error.message : text(error);
  }
  function settle(id, record) {
    const entry = waiting.get(id);
    if (entry === undefined) return;
    waiting.delete(id);
    if (record.ok === true) entry.resolve(record.value);
    else entry.reject(record.value);
  }
  function flush() {
    scheduled = false;
    if (outbox.length === 0) return;
    const calls = outbox;
    outbox = [];
    let lines = calls[0].line;
    for (let i = 1; i < calls.length; i++) lines += '\n' + calls[i].line;
    const event = new Custom('talvion-ipc-call', {detail: lines, cancelable: true});
    if (!apply(dispatch, doc, [event])) return;  // taken
    if (ready) {
      for (let i = 0; i < calls.length; i++) settle(calls[i].id, missing);
    } else {
      outbox = calls;
    }
  }
  apply(listen, doc, ['talvion-ipc-ready', function () {
    ready = true;
    flush();
  }]);
  apply(listen, doc, ['talvion-ipc-answer', function (event) {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    let start = 0;
    while (start < detail.length) {
      let end = detail.indexOf('\n', start);
      if (end < 0) end = detail.length;
      const colon = detail.indexOf(':', start);
      let record;
      try {
        record = parse(detail.slice(colon + 1, end));
      } catch (error) {
        record = {ok: false, value: 'the native answer is not JSON'};
      }
      settle(Number(detail.slice(start, colon)), record);
      start = end + 1;
    }
  }]);
  function post(command, args) {
    let body;
    try {
      body = stringify([text(command), args === undefined ? null : args]);
    } catch (error) {
      return P.reject(reason(error));
    }
    return new P(function (resolve, reject) {
      const id = next++;
      waiting.set(id, {resolve: resolve, reject: reject});
      outbox.push({id: id, line: id + ':' + body});
      if (!scheduled) {
        scheduled = true;
        later(flush);
      }
    });
  }
  Object.defineProperty(globalThis, '__TALVION_IPC__', {
    value: Object.freeze({post: post}),
  });
})();
)JS";

// The transport world's half, in the top document only. Page code cannot
// reach this world's globals; the document's events are the one way in.
// The size limit is checked here too, so an oversized call never leaves
// the web process (the native side checks it again, in bytes).
constexpr std::string_view WORLD_SCRIPT_HEAD = R"JS((function () {
  'use strict';
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers ? handlers.talvion : undefined;
  if (handler === undefined) return;
  const doc = document;
  // Only the document's origin counts, which a same-document navigation
  // does not change.
  const sender = location.href;
  const limit = )JS";

constexpr std::string_view WORLD_SCRIPT_MIDDLE = R"JS(;
  const tooLarge = )JS";

constexpr std::string_view WORLD_SCRIPT_TAIL = R"JS(;
  let answers = '';
  function flush() {
    const detail = answers;
    answers = '';
    doc.dispatchEvent(new CustomEvent('talvion-ipc-answer', {detail: detail}));
  }
  function answer(id, text) {
    if (answers === '') {
      answers = id + ':' + text;
      queueMicrotask(flush);
    } else {
      answers += '\n' + id + ':' + text;
    }
  }
  // One line: "<id>:<JSON [command, args]>" from `start` to `end`.
  function call(lines, start, end) {
    const colon = lines.indexOf(':', start);
    if (colon < start + 1 || colon > start + 16 || colon > end) return;
    const id = lines.slice(start, colon);
    if (sender.length + end - colon > limit) {
      answer(id, tooLarge);
      return;
    }
    handler.postMessage(sender + '\n' + lines.slice(colon + 1, end)).then(function (text) {
      answer(id, text);
    }, function (error) {
      const value = error && typeof error.message === 'string' ? error.message : String(error);
      answer(id, JSON.stringify({ok: false, value: value}));
    });
  }
  doc.addEventListener('talvion-ipc-call', function (event) {
    const lines = event.detail;
    if (typeof lines !== 'string') return;
    event.preventDefault();
    let start = 0;
    while (start < lines.length) {
      let end = lines.indexOf('\n', start);
      if (end < 0) end = lines.length;
      call(lines, start, end);
      start = end + 1;
    }
  });
  doc.dispatchEvent(new Event('talvion-ipc-ready'));
})();
)JS";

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
  return "the native call is not JSON: " + error.to_string();
}

}  // namespace

std::string page_transport_script() { return std::string(PAGE_SCRIPT); }

std::string world_transport_script() {
  std::string script(WORLD_SCRIPT_HEAD);
  script += std::to_string(MESSAGE_SIZE_LIMIT);
  script += WORLD_SCRIPT_MIDDLE;
  // The answer text, as a JavaScript string literal.
  script +=
      JsonValue(transport_answer(false, JsonValue(std::string(MESSAGE_TOO_LARGE_TEXT)))).dump();
  script += WORLD_SCRIPT_TAIL;
  return script;
}

std::expected<TransportCall, std::string> read_transport_message(std::string_view text,
                                                                 std::string_view page_address) {
  if (text.size() > MESSAGE_SIZE_LIMIT) return std::unexpected(std::string(MESSAGE_TOO_LARGE_TEXT));
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::unexpected(std::string(NOT_A_CALL_TEXT));
  if (!same_origin(text.substr(0, line_end), page_address)) {
    return std::unexpected(std::string(OTHER_DOCUMENT_TEXT));
  }
  auto message = base::read_json_strict(text.substr(line_end + 1), MESSAGE_DEPTH_LIMIT);
  if (!message) return std::unexpected(read_error_text(message.error()));
  if (!message->is_array() || message->size() != 2 || !(*message)[0].is_string()) {
    return std::unexpected(std::string(NOT_A_CALL_TEXT));
  }
  JsonValue args = std::move((*message)[1]);
  if (args.is_null()) args = JsonValue::object();
  return TransportCall{(*message)[0].get<std::string>(), std::move(args)};
}

std::string transport_answer(bool ok, const JsonValue& value) {
  JsonValue record = {{"ok", ok}, {"value", value}};
  return record.dump(-1, ' ', true, JsonValue::error_handler_t::replace);
}

}  // namespace talvion::platform::gtk
