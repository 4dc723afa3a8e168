// The command bridge: every page call is decided by the access authority
// first; admitted calls go to a core command or to a plugin's handler, and
// every call gets exactly one answer. Internal to the platform.
#pragma once

#include <memory>

#include "platform/app_state.h"
#include "platform/backend.h"
#include "platform/command.h"

namespace talvion::platform {

// Decides one page message from the window `core` (on the loop thread): a
// refused call is answered and gives an empty run; an admitted one gives
// the step that runs it once its arguments are read.
PageCallRun dispatch_page_message(const std::shared_ptr<AppState>& state,
                                  std::shared_ptr<WindowCore> core, PageMessage message);

}  // namespace talvion::platform
