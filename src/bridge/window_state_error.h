// The error value of the window-state facility's steps. Its text is for
// logs and tests only: the shell never shows it.
#pragma once

#include <string>

namespace talvion::bridge {

struct WindowStateError {
  std::string message;
};

}  // namespace talvion::bridge
