// One page call to a native command as a handler receives it, and the
// responder through which it is answered exactly once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access_authority.h"
#include "platform/json.h"
#include "platform/application_handle.h"

namespace talvion::platform {

class ReplySink;  // delivers an answer to the calling page (command_bridge.h)

// Answers one call. Any thread; the first answer counts, later ones are
// ignored. A responder dropped unanswered rejects the call with a text that
// names the command, so that every call gets exactly one answer.
class CommandResponder {
 public:
  CommandResponder(std::shared_ptr<ReplySink> sink, std::string key);
  CommandResponder(CommandResponder&&) noexcept = default;
  CommandResponder& operator=(CommandResponder&&) noexcept;
  CommandResponder(const CommandResponder&) = delete;
  CommandResponder& operator=(const CommandResponder&) = delete;
  ~CommandResponder();

  void resolve(JsonValue value);
  void reject(std::string text);
  bool answered() const { return sink_ == nullptr; }

 private:
  std::shared_ptr<ReplySink> sink_;
  std::string key_;
};

struct CommandCall {
  std::string key;      // "plugin:notification|notify"
  std::string module;   // "notification" (empty for an application command)
  std::string command;  // "notify"
  JsonValue args;       // the argument record (an object)
  std::string window_label;
  std::string webview_label;
  bool local = false;               // the page is the application's own content
  std::string page_address;         // the page's main-frame address at the call
  std::vector<AccessGrant> grants;  // what the access authority admitted
  ApplicationHandle app;
  CommandResponder responder;
};

// "unknown command " + key: the answer to a command nobody implements.
std::string unknown_command_text(std::string_view key);
// "invalid arguments for command " + key + ": " + detail.
std::string invalid_arguments_text(std::string_view key, std::string_view detail);

}  // namespace talvion::platform
