#include "platform/command.h"

#include "platform/command_bridge.h"

namespace talvion::platform {

ReplySink::ReplySink(std::shared_ptr<Backend> backend,
                     std::move_only_function<void(bool ok, JsonValue value)> reply)
    : backend_(std::move(backend)), reply_(std::move(reply)) {}

void ReplySink::deliver(bool ok, JsonValue value) {
  std::move_only_function<void(bool, JsonValue)> reply;
  {
    std::lock_guard guard(lock_);
    reply = std::move(reply_);
    reply_ = nullptr;
  }
  if (!reply) return;
  if (backend_->is_loop_thread()) {
    reply(ok, std::move(value));
    return;
  }
  // When the loop has ended the page is gone too; the answer has no reader.
  backend_->post([reply = std::move(reply), ok, value = std::move(value)]() mutable {
    reply(ok, std::move(value));
  });
}

CommandResponder::CommandResponder(std::shared_ptr<ReplySink> sink, std::string key)
    : sink_(std::move(sink)), key_(std::move(key)) {}

CommandResponder& CommandResponder::operator=(CommandResponder&& other) noexcept {
  if (this != &other) {
    if (sink_ != nullptr) reject("command " + key_ + " ended without an answer");
    sink_ = std::move(other.sink_);
    key_ = std::move(other.key_);
  }
  return *this;
}

CommandResponder::~CommandResponder() {
  if (sink_ != nullptr) reject("command " + key_ + " ended without an answer");
}

void CommandResponder::resolve(JsonValue value) {
  if (sink_ == nullptr) return;
  std::shared_ptr<ReplySink> sink = std::move(sink_);
  sink->deliver(true, std::move(value));
}

void CommandResponder::reject(std::string text) {
  if (sink_ == nullptr) return;
  std::shared_ptr<ReplySink> sink = std::move(sink_);
  sink->deliver(false, JsonValue(std::move(text)));
}

std::string unknown_command_text(std::string_view key) {
  return "unknown command " + std::string(key);
}

std::string invalid_arguments_text(std::string_view key, std::string_view detail) {
  return "invalid arguments for command " + std::string(key) + ": " + std::string(detail);
}

}  // namespace talvion::platform
