/*
 * Delivers each command's single answer. resolve and reject both go through deliver, which takes
 * the reply out so later answers do nothing. It then calls the reply directly on the loop thread
 * or posts it to the loop. Destroying an unanswered responder, or moving another over it, rejects
 * its call first.
 */
#include "platform/command.h"

#include <utility>

#include "platform/backend.h"

namespace talvion::platform {

CommandResponder::CommandResponder(std::shared_ptr<Backend> backend, Reply reply, std::string key)
    : backend_(std::move(backend)), reply_(std::move(reply)), key_(std::move(key)) {}

CommandResponder& CommandResponder::operator=(CommandResponder&& other) noexcept {
  if (this != &other) {
    // The target's pending call is rejected before its reply is overwritten, so that call still
    // gets its one answer.
    if (reply_) reject("command " + key_ + " ended without an answer");
    backend_ = std::move(other.backend_);
    reply_ = std::move(other.reply_);
    key_ = std::move(other.key_);
  }
  return *this;
}

CommandResponder::~CommandResponder() {
  if (reply_) reject("command " + key_ + " ended without an answer");
}

void CommandResponder::resolve(JsonValue value) { deliver(true, std::move(value)); }

void CommandResponder::reject(std::string text) { deliver(false, JsonValue(std::move(text))); }

void CommandResponder::deliver(bool ok, JsonValue value) {
  if (!reply_) return;
  // The reply is emptied before it is called, so answered() is already true and a reentrant answer
  // is ignored.
  Reply reply = std::exchange(reply_, nullptr);
  if (backend_->is_loop_thread()) {
    reply(ok, std::move(value));
    return;
  }
  // When the loop has ended the page is gone too; the answer has no reader.
  backend_->post([reply = std::move(reply), ok, value = std::move(value)]() mutable {
    reply(ok, std::move(value));
  });
}

std::string unknown_command_text(std::string_view key) {
  return "unknown command " + std::string(key);
}

std::string invalid_arguments_text(std::string_view key, std::string_view detail) {
  return "invalid arguments for command " + std::string(key) + ": " + std::string(detail);
}

}  // namespace talvion::platform
