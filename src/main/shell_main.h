// The program's entry: reads the dashboard address, registers the
// facilities and hooks, builds the application context on its own thread and
// runs the application.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "context/embedded_pages.h"
#include "platform/app_context.h"
#include "platform/application.h"

namespace talvion::main {

inline constexpr std::string_view CONTEXT_THREAD_NAME = "talvion-context";
inline constexpr std::size_t CONTEXT_THREAD_STACK_SIZE = 0x800000;  // 8 MiB
inline constexpr std::string_view CONTEXT_FAILURE_MESSAGE =
    "error: building the Talvion application context failed";
inline constexpr int CONTEXT_FAILURE_EXIT_CODE = 101;
inline constexpr std::string_view DEFAULT_DASHBOARD_URL = "https://" TALVION_WEB_HOST "/dashboard";

// How shell_main builds its context; the test variant of the program swaps
// these to exercise the failure paths of start-up.
struct ContextBuild {
  std::size_t stack_size = CONTEXT_THREAD_STACK_SIZE;
  std::function<platform::ShellContext(context::EmbeddedPagesRecord)> build;
};

// The product's context build: build_shell_context with an 8 MiB stack.
ContextBuild default_context_build();

// CORVANE_URL when it is set and valid UTF-8 (unchanged, the empty text
// included), otherwise DEFAULT_DASHBOARD_URL.
std::string dashboard_url_from_environment();

// The builder with the facilities (notification, updater, window-state), the
// window-event listener and the start-up hook that owns `dashboard_url`.
platform::ApplicationBuilder configure_shell(std::string dashboard_url);

// Returns only when run_application returns without an error; every other
// ending (last window gone, fatal stop, failed context) ends the process.
void shell_main(ContextBuild context_build = default_context_build());

}  // namespace talvion::main
