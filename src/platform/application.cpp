#include "platform/application.h"

#include <cstdio>

#include "base/overload.h"
#include "platform/app_state.h"
#include "platform/command_bridge.h"
#include "platform/embedded_content.h"
#include "platform/notification_service.h"
#include "platform/page_events.h"
#include "platform/window_builder.h"
#include "platform/window_core.h"

namespace talvion::platform {

ApplicationBuilder new_application_builder() {
  ApplicationBuilder builder;
  builder.startup_hook = [](RunningApplication&) -> std::expected<void, std::string> { return {}; };
  return builder;
}

void add_plugin(ApplicationBuilder& builder, ShellPlugin plugin) {
  builder.plugins.push_back(std::move(plugin));
}

void add_window_event_hook(ApplicationBuilder& builder, WindowEventHook hook) {
  builder.window_event_hooks.push_back(std::move(hook));
}

void set_startup_hook(ApplicationBuilder& builder, StartupHook hook) {
  builder.startup_hook = std::move(hook);
}

namespace {

// What pages get with a window event.
JsonValue page_payload(const WindowEvent& event) {
  return std::visit(
      base::Overload{
          [](const CloseRequested&) { return JsonValue(); },
          [](const Destroyed&) { return JsonValue(); },
          [](const Resized& e) {
            return JsonValue{{"width", e.size.width}, {"height", e.size.height}};
          },
          [](const Moved& e) {
            return JsonValue{{"x", e.position.x}, {"y", e.position.y}};
          },
          [](const Focused& e) { return JsonValue(e.focused); },
          [](const ScaleFactorChanged& e) {
            return JsonValue{
                {"scaleFactor", e.scale_factor},
                {"size",
                 {{"width", e.new_content_size.width}, {"height", e.new_content_size.height}}}};
          },
          [](const DragDrop& e) {
            JsonValue paths = JsonValue::array();
            for (const auto& p : e.paths) paths.push_back(p.string());
            return JsonValue{{"paths", paths},
                             {"position", {{"x", e.position.x}, {"y", e.position.y}}}};
          },
          [](const ThemeChanged& e) {
            return JsonValue(e.theme == ThemeChanged::Theme::Dark ? "dark" : "light");
          },
      },
      event);
}

std::string_view mime_type_of(std::string_view key) {
  auto ends = [key](std::string_view ext) { return key.ends_with(ext); };
  if (ends(".html") || ends(".htm")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/vnd.microsoft.icon";
  if (ends(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

// The plugins' exit steps, in order.
void run_exit_steps(const std::shared_ptr<AppState>& state) {
  const ApplicationHandle app(state);
  for (const ShellPlugin& plugin : state->plugins) {
    if (plugin.on_exit) plugin.on_exit(app);
  }
}

class PlatformClient final : public BackendClient {
 public:
  explicit PlatformClient(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

  void window_event(NativeWindowId id, WindowEvent event) override {
    std::shared_ptr<WindowCore> core = state_->window_by_id(id);
    if (core == nullptr || core->stage.load() != WindowCore::Stage::Open) return;
    ApplicationHandle app(state_);
    ShellWindow window(core);
    const bool close_attempt = std::holds_alternative<CloseRequested>(event);
    const bool destruction = std::holds_alternative<Destroyed>(event);

    std::unique_ptr<NativeWindow> gone;
    if (destruction) {
      // From here on the window is not found and its operations fail.
      core->stage = WindowCore::Stage::Destroyed;
      gone = std::move(core->native);
      state_->events.forget_webview(core->label);
    }

    // Pages first, then plugins in order, then hooks in order.
    const EventTarget target{EventTarget::Kind::Window, core->label};
    std::string_view page_event = window_event_page_name(event);
    bool page_holds = close_attempt && page_listens(app, page_event, core->label);
    emit_page_event_to(app, target, page_event, page_payload(event));
    for (const ShellPlugin& plugin : state_->plugins) {
      if (plugin.on_window_event) plugin.on_window_event(window, event);
    }
    for (const WindowEventHook& hook : state_->window_event_hooks) hook(window, event);

    if (close_attempt) {
      const auto& request = std::get<CloseRequested>(event);
      if (!page_holds && !request.close_prevented() && core->native != nullptr) {
        core->native->close();
      }
    } else if (destruction) {
      // The native part may still be on the stack (its destroy() reported
      // this event), so it is deleted from the loop later.
      if (gone != nullptr) {
        auto owned = std::make_shared<std::unique_ptr<NativeWindow>>(std::move(gone));
        if (!state_->backend->post([owned] { owned->reset(); })) {
          // The loop takes no more requests; keep the object until the end.
          kept_.push_back(std::move(*owned));
        }
      }
      const bool none_left = state_->forget_window(*core);
      after_window_gone(*state_, none_left);
      if (ending_ && !none_left) end_next_window();
    }
  }

  PageCallRun page_message(NativeWindowId id, PageMessage message) override {
    return dispatch_page_message(state_, state_->window_by_id(id), std::move(message));
  }

  void document_started(NativeWindowId id) override {
    // The document shown now did not make the listeners of the one before
    // (a document back from the back/forward cache makes its own again).
    if (auto core = state_->window_by_id(id)) state_->events.forget_webview(core->label);
  }

  void end_requested() override {
    ending_ = true;
    end_next_window();
  }

  void display_lost(std::string_view reason) override {
    // No window can be destroyed any more: the exit steps run from here,
    // with the windows as the window system last showed them.
    run_exit_steps(state_);
    std::fprintf(stderr, "%.*s\n", static_cast<int>(reason.size()), reason.data());
    flush_notifications();
    state_->backend->end_process(DISPLAY_LOST_EXIT_CODE);
  }

  std::optional<LocalContent> local_content(std::string_view request_path) override {
    const auto& pages = state_->context.embedded_pages;
    if (pages == nullptr) return std::nullopt;
    auto found = find_embedded_content(*pages, request_path);
    if (!found) return std::nullopt;
    return LocalContent{std::move(found->bytes), std::string(mime_type_of(found->key))};
  }

 private:
  // While the application ends on request, its windows are destroyed one at
  // a time, oldest first (the main window before the ones it opened), each
  // once the one before has gone through the hooks, so that each hook sees
  // the windows still open as they are. With none left the loop ends, and
  // the exit steps run as after the last window was closed.
  void end_next_window() {
    for (const std::shared_ptr<WindowCore>& core : state_->all_windows()) {
      if (core->native != nullptr && core->stage.load() == WindowCore::Stage::Open) {
        return core->native->destroy();
      }
    }
    state_->backend->quit();
  }

  std::shared_ptr<AppState> state_;
  std::vector<std::unique_ptr<NativeWindow>> kept_;
  bool ending_ = false;
};

// Breaks the references that plugin states and windows hold, so the
// application's state goes when the last handle does.
void release_state(AppState& state) {
  std::vector<std::shared_ptr<WindowCore>> windows;
  {
    std::lock_guard guard(state.windows_lock);
    for (auto& [id, core] : state.windows_by_id) windows.push_back(core);
    state.windows.clear();
    state.windows_by_id.clear();
  }
  for (auto& core : windows) {
    core->stage = WindowCore::Stage::Destroyed;
    core->native.reset();
  }
  state.events.clear();
  std::map<std::string, std::any, std::less<>> states;
  {
    std::lock_guard guard(state.plugin_state_lock);
    states.swap(state.plugin_states);
  }
}

}  // namespace

std::expected<void, ApplicationError> run_application(ApplicationBuilder builder,
                                                      ShellContext context) {
  std::shared_ptr<Backend> backend = installed_backend();
  if (backend == nullptr) {
    return std::unexpected(ApplicationError(ApplicationError::Kind::NoBackend, "", ""));
  }
  auto state = std::make_shared<AppState>();
  state->self = state;
  if (context.page_api_scripts) {
    state->page_api_scripts =
        std::make_shared<const PageApiScripts>(std::move(*context.page_api_scripts));
    context.page_api_scripts.reset();
  }
  state->context = std::move(context);
  state->plugins = std::move(builder.plugins);
  state->window_event_hooks = std::move(builder.window_event_hooks);
  state->backend = backend;

  ApplicationHandle app(state);
  for (const ShellPlugin& plugin : state->plugins) {
    if (!plugin.setup) continue;
    if (auto done = plugin.setup(app); !done) {
      release_state(*state);
      return std::unexpected(ApplicationError::plugin_setup(plugin.name, done.error()));
    }
  }
  if (auto& pages = state->context.embedded_pages; pages != nullptr) pages->embedded_pages_setup();

  PlatformClient client(state);
  std::optional<ApplicationError> hook_failure;
  StartupHook hook = std::move(builder.startup_hook);
  auto ran = backend->run(client, [&] {
    state->loop_running = true;
    if (!hook) return;
    RunningApplication running(app);
    auto done = hook(running);
    hook = nullptr;  // one shot: what it owns goes now
    if (!done) {
      hook_failure = ApplicationError(ApplicationError::Kind::StartupHook, "", done.error());
      backend->quit();
    }
  });
  state->loop_running = false;
  hook = nullptr;  // a hook the loop never ran is released unrun
  if (!ran) {
    release_state(*state);
    return std::unexpected(ApplicationError(ApplicationError::Kind::EventLoop, "", ran.error()));
  }
  if (hook_failure) {
    release_state(*state);
    return std::unexpected(*hook_failure);
  }
  run_exit_steps(state);
  release_state(*state);
  flush_notifications();
  backend->end_process(0);
  return {};
}

}  // namespace talvion::platform
