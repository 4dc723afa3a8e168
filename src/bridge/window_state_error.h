// The error value of the window-state facility's steps: the same one-text
// error as a window operation's, so a window's failure passes up unchanged.
// Its text is for logs and tests only: the shell never shows it.
#pragma once

#include "base/text_error.h"

namespace talvion::bridge {

using WindowStateError = base::TextError;

}  // namespace talvion::bridge
