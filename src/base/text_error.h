// An error that is one display text and nothing else: the failure of a step
// whose callers only pass the text on or show it.
#pragma once

#include <string>
#include <utility>

namespace talvion::base {

class TextError {
 public:
  explicit TextError(std::string text) : text_(std::move(text)) {}
  const std::string& display_text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace talvion::base
