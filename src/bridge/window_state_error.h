// The error value of the window-state facility's steps. Its text is for
// logs and tests only: the shell never shows it.
#pragma once

#include <string>
#include <utility>

namespace talvion::bridge {

class WindowStateError {
 public:
  explicit WindowStateError(std::string text) : text_(std::move(text)) {}
  const std::string& display_text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace talvion::bridge
