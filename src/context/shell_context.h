// Builds the application context the shell starts from: configuration,
// package description, default window icon, access authority, embedded pages
// and page API scripts.
#pragma once

#include <string_view>

#include "context/context_settings.h"
#include "context/embedded_pages.h"
#include "platform/app_context.h"

namespace talvion::context {

using ShellContext = platform::ShellContext;

// The message line of a failed build step, followed by ": " and the error's
// debug form.
inline constexpr std::string_view CONTEXT_FAILURE_MESSAGE =
    "called `Result::unwrap()` on an `Err` value";

// Builds the context from the compiled-in settings. A step that fails (a
// version or pattern that does not parse) ends the calling thread through
// base::stop_with_message, so it is meant to run on a thread of
// base::spawn_named_thread; there is no error result.
ShellContext build_shell_context(EmbeddedPagesRecord pages);

// The same from other settings.
ShellContext build_shell_context(EmbeddedPagesRecord pages, const ContextSettings& settings);

}  // namespace talvion::context
