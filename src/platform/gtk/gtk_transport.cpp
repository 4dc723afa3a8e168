#include "platform/gtk/gtk_transport.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace talvion::platform::gtk {

namespace {

constexpr std::size_t KEY_BYTES = 32;

// The script's text before and after the key. Everything the transport uses
// is taken when the document starts, before any script of the page runs, so
// later changes to the page's globals cannot reach the key. The key lives
// only in this closure: post's source text names it but does not hold it.
constexpr std::string_view SCRIPT_HEAD = R"JS((function () {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(globalThis, '__TALVION_IPC__')) return;
  const handlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const handler = handlers ? handlers.talvion : undefined;
  const send = handler ? handler.postMessage : undefined;
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const then = Promise.prototype.then;
  const P = Promise;
  const text = String;
  const key = ')JS";

constexpr std::string_view SCRIPT_TAIL = R"JS(';
  function reason(error) {
    return error && typeof error.message === 'string' ? error.message : text(error);
  }
  function post(command, args) {
    if (typeof send !== 'function') return P.reject('the native transport is missing');
    let message;
    try {
      message = stringify([key, text(command), args === undefined ? null : args]);
    } catch (error) {
      return P.reject(reason(error));
    }
    return new P(function (resolve, reject) {
      let sent;
      try {
        sent = apply(send, handler, [message]);
      } catch (error) {
        reject(reason(error));
        return;
      }
      apply(then, sent, [function (answer) {
        let record;
        try {
          record = parse(answer);
        } catch (error) {
          reject('the native answer is not JSON');
          return;
        }
        if (record.ok === true) resolve(record.value);
        else reject(record.value);
      }, function (error) {
        reject(reason(error));
      }]);
    });
  }
  Object.defineProperty(globalThis, '__TALVION_IPC__', {
    value: Object.freeze({post: post}),
  });
})();
)JS";

}  // namespace

std::expected<std::string, std::string> new_transport_key() {
  std::array<unsigned char, KEY_BYTES> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("no random key for the page transport: ") +
                             std::strerror(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char HEX[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    key += HEX[b >> 4];
    key += HEX[b & 15];
  }
  return key;
}

std::string transport_script(std::string_view key) {
  std::string script;
  script.reserve(SCRIPT_HEAD.size() + key.size() + SCRIPT_TAIL.size());
  script += SCRIPT_HEAD;
  script += key;
  script += SCRIPT_TAIL;
  return script;
}

namespace {

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char differ = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    differ |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return differ == 0;
}

}  // namespace

std::expected<TransportCall, std::string> read_transport_message(std::string_view text,
                                                                 std::string_view expected_key) {
  JsonValue message = JsonValue::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_array() || message.size() != 3 ||
      !message[0].is_string() || !message[1].is_string()) {
    return std::unexpected(std::string(NOT_MAIN_FRAME_TEXT));
  }
  if (expected_key.empty() || !same_key(message[0].get_ref<const std::string&>(), expected_key)) {
    return std::unexpected(std::string(NOT_MAIN_FRAME_TEXT));
  }
  JsonValue args = std::move(message[2]);
  if (args.is_null()) args = JsonValue::object();
  return TransportCall{message[1].get<std::string>(), std::move(args)};
}

std::string transport_answer(bool ok, const JsonValue& value) {
  JsonValue record = {{"ok", ok}, {"value", value}};
  return record.dump(-1, ' ', true, JsonValue::error_handler_t::replace);
}

}  // namespace talvion::platform::gtk
