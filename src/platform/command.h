// One page call to a native command as a handler receives it, and the
// responder through which it is answered exactly once.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/access_authority.h"
#include "platform/application_handle.h"
#include "platform/json.h"
#include "url/url.h"

namespace talvion::platform {

class Backend;

// Answers one call: the one place that sees to it that every call gets
// exactly one answer. Any thread; the first answer counts, later ones are
// ignored. A responder dropped unanswered rejects the call with a text that
// names the command. The answer reaches the page's transport on the event
// loop.
class CommandResponder {
 public:
  using Reply = std::move_only_function<void(bool ok, JsonValue value)>;
  CommandResponder(std::shared_ptr<Backend> backend, Reply reply, std::string key);
  CommandResponder(CommandResponder&&) noexcept = default;
  CommandResponder& operator=(CommandResponder&&) noexcept;
  CommandResponder(const CommandResponder&) = delete;
  CommandResponder& operator=(const CommandResponder&) = delete;
  ~CommandResponder();

  void resolve(JsonValue value);
  void reject(std::string text);
  // Resolves with the result's value (null when it has none), or rejects
  // with its error's text: the error itself when it is a text, else its
  // display_text().
  template <class T, class E>
  void answer(std::expected<T, E> result);
  bool answered() const { return !reply_; }

 private:
  void deliver(bool ok, JsonValue value);

  std::shared_ptr<Backend> backend_;
  Reply reply_;
  std::string key_;
};

template <class T, class E>
void CommandResponder::answer(std::expected<T, E> result) {
  if (!result) {
    if constexpr (std::is_convertible_v<E, std::string>) {
      reject(std::string(std::move(result.error())));
    } else {
      reject(std::string(result.error().display_text()));
    }
  } else if constexpr (std::is_void_v<T>) {
    resolve(nullptr);
  } else {
    resolve(JsonValue(std::move(*result)));
  }
}

struct CommandCall {
  std::string key;      // "plugin:notification|notify"
  std::string module;   // "notification" (empty for an application command)
  std::string command;  // "notify"
  JsonValue args;       // the argument record (an object)
  std::string window_label;
  std::string webview_label;
  bool local = false;  // the page is the application's own content
  // The page's main-frame address at the call, parsed once at its
  // navigation and shared (a page controls its length); null when it does
  // not parse.
  std::shared_ptr<const url::Url> page_address;
  std::vector<AccessGrant> grants;  // what the access authority admitted
  ApplicationHandle app;
  CommandResponder responder;
};

// "unknown command " + key: the answer to a command nobody implements.
std::string unknown_command_text(std::string_view key);
// "invalid arguments for command " + key + ": " + detail.
std::string invalid_arguments_text(std::string_view key, std::string_view detail);

}  // namespace talvion::platform
