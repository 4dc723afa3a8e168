// The page-to-native transport of one page view: the main-frame start script
// that defines __TALVION_IPC__ over a WebKit script message handler with
// reply, and the native reading of its messages. Every message carries the
// page view's secret key; the script holds it where only the main frame's
// transport function can use it, so a frame inside the page (which WebKit
// also gives the message handler) cannot produce a message that counts.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/app_context.h"

namespace talvion::platform::gtk {

// The name of the script message handler, window.webkit.messageHandlers.<name>.
inline constexpr std::string_view TRANSPORT_HANDLER = "talvion";

// The answer a frame gets when its message does not carry the key.
inline constexpr std::string_view NOT_MAIN_FRAME_TEXT =
    "native calls are open to the page's main frame only";

// A new random key (64 hex digits from the system's random source), or an
// error text when the source fails.
std::expected<std::string, std::string> new_transport_key();

// The transport start script for a page view whose key is `key`.
std::string transport_script(std::string_view key);

// One decoded page call.
struct TransportCall {
  std::string key;
  JsonValue args;
};

// Reads one message text: the JSON array [key, command key, arguments]. An
// error text when it does not parse or its key is not `expected_key` (the
// keys are compared in constant time).
std::expected<TransportCall, std::string> read_transport_message(std::string_view text,
                                                                 std::string_view expected_key);

// The text the page's transport resolves or rejects from: {"ok":..,"value":..}.
std::string transport_answer(bool ok, const JsonValue& value);

}  // namespace talvion::platform::gtk
