/*
 * Carries out the window handle's operations by reaching the window's native part through the
 * event loop. Each query or setter locks the application from the window's record, runs work on
 * the backend's loop, and turns a missing application, a missing native part or a failed loop call
 * into a TextError. Building reserves the label and assembles a native spec that includes the page
 * view's start scripts in a fixed order. It then creates the native window on the loop and runs
 * the plugins' window-created steps on the caller's thread. Destroying is only queued, and the
 * loop quits when the last window is forgotten after one was open.
 */
#include "platform/window.h"

#include <future>
#include <memory>

#include "base/try.h"
#include "embedded/page_bridge_js.h"
#include "platform/app_state.h"
#include "platform/known_folders.h"
#include "platform/loop_call.h"
#include "platform/window_builder.h"
#include "platform/window_core.h"

namespace talvion::platform {

const std::string& ShellWindow::label() const { return core_->label; }

ApplicationHandle ShellWindow::app_handle() const {
  // The application outlives every window handle that its code is given.
  return ApplicationHandle(core_->app.lock());
}

namespace {

// Produces text such as: the window "main" is not open.
base::TextError not_open(const WindowCore& core) {
  return base::TextError{"the window \"" + core.label + "\" is not open"};
}

// Runs `work` on the window's native part on the event loop.
template <class T, class F>
std::expected<T, base::TextError> with_native(const ShellWindow& window, F work) {
  // Holding the core by shared pointer keeps the record alive while the work waits on the loop.
  // There are three ways to fail: the application is gone before the call, the native part is gone
  // by the time the work runs (both give the not-open text), or the loop call returns its own
  // error string.
  std::shared_ptr<WindowCore> core = window.shared_core();
  std::shared_ptr<AppState> app = core->app.lock();
  if (app == nullptr) return std::unexpected(not_open(*core));
  auto answer = call_on_loop(*app->backend, [core, work]() -> std::expected<T, base::TextError> {
    if (core->native == nullptr) return std::unexpected(not_open(*core));
    return work(*core->native);
  });
  if (!answer) return std::unexpected(base::TextError{answer.error()});
  return std::move(*answer);
}

// Wraps a backend setter's error string so that the setter lambdas match with_native's TextError
// result.
std::expected<void, base::TextError> from_backend(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(base::TextError{result.error()});
  return {};
}

}  // namespace

std::expected<void, base::TextError> destroy_window(const ShellWindow& window) {
  std::shared_ptr<WindowCore> core = window.shared_core();
  std::shared_ptr<AppState> app = core->app.lock();
  // When the application is gone, this gives the loop-gone text, not the not-open text that the
  // queries give.
  if (app == nullptr) return std::unexpected(base::TextError{std::string(LOOP_GONE_TEXT)});
  // Always queued, also on the loop thread: the window goes after the caller
  // (a hook, say) has returned.
  bool posted = app->backend->post([core] {
    // The check happens when the work runs, not when it is posted. A window still Pending or
    // already Destroyed by then is left alone, so a second request does nothing.
    if (core->native != nullptr && core->stage.load() == WindowCore::Stage::Open) {
      core->native->destroy();
    }
  });
  if (!posted) return std::unexpected(base::TextError{std::string(LOOP_GONE_TEXT)});
  return {};
}

std::expected<PhysicalSize, base::TextError> window_content_size(const ShellWindow& window) {
  return with_native<PhysicalSize>(window, [](NativeWindow& n) { return n.content_size(); });
}
std::expected<std::optional<PhysicalPosition>, base::TextError> window_outer_position(
    const ShellWindow& window) {
  return with_native<std::optional<PhysicalPosition>>(
      window, [](NativeWindow& n) { return n.outer_position(); });
}
std::expected<bool, base::TextError> window_is_maximized(const ShellWindow& window) {
  return with_native<bool>(window, [](NativeWindow& n) { return n.is_maximized(); });
}
std::expected<bool, base::TextError> window_is_minimized(const ShellWindow& window) {
  return with_native<bool>(window, [](NativeWindow& n) { return n.is_minimized(); });
}
std::expected<bool, base::TextError> window_is_visible(const ShellWindow& window) {
  return with_native<bool>(window, [](NativeWindow& n) { return n.is_visible(); });
}
std::expected<double, base::TextError> window_scale_factor(const ShellWindow& window) {
  return with_native<double>(window, [](NativeWindow& n) { return n.scale_factor(); });
}
std::expected<std::vector<Monitor>, base::TextError> list_monitors(const ShellWindow& window) {
  return with_native<std::vector<Monitor>>(window, [](NativeWindow& n) { return n.monitors(); });
}
std::expected<void, base::TextError> set_window_outer_position(const ShellWindow& window,
                                                               PhysicalPosition position) {
  return with_native<void>(
      window, [position](NativeWindow& n) { return from_backend(n.set_outer_position(position)); });
}
std::expected<void, base::TextError> set_window_physical_content_size(const ShellWindow& window,
                                                                      PhysicalSize size) {
  return with_native<void>(
      window, [size](NativeWindow& n) { return from_backend(n.set_content_size(size)); });
}

std::expected<void, base::TextError> await_window_geometry(
    const ShellWindow& window, std::move_only_function<void()> on_applied) {
  std::shared_ptr<WindowCore> core = window.shared_core();
  std::shared_ptr<AppState> app = core->app.lock();
  if (app == nullptr) return std::unexpected(not_open(*core));
  // Waiting here would block the very thread that has to run the posted closure, so the wait could
  // never end.
  if (app->backend->is_loop_thread()) {
    if (on_applied) on_applied();
    return {};
  }
  // One closure holds the promise and `on_applied`: it runs on the loop after
  // the events of the geometry, or goes unrun with the window or the loop,
  // which breaks the promise and so ends the wait too.
  auto applied = std::make_shared<std::promise<void>>();
  std::future<void> done = applied->get_future();
  auto finish = [applied, on_applied = std::move(on_applied)]() mutable {
    if (on_applied) on_applied();
    applied->set_value();
  };
  bool posted = app->backend->post([core, finish = std::move(finish)]() mutable {
    // With no native part, finish runs at once, which releases the waiting thread.
    if (core->native == nullptr) return finish();
    core->native->when_geometry_applied(std::move(finish));
  });
  if (!posted) return std::unexpected(base::TextError{std::string(LOOP_GONE_TEXT)});
  try {
    // If finish is destroyed without running, the promise breaks and get throws future_error,
    // which is reported as the loop-gone text.
    done.get();
  } catch (const std::future_error&) {
    return std::unexpected(base::TextError{std::string(LOOP_GONE_TEXT)});
  }
  return {};
}

std::expected<void, base::TextError> set_window_focus(const ShellWindow& window) {
  return with_native<void>(window, [](NativeWindow& n) -> std::expected<void, base::TextError> {
    // A hidden or minimized window, or one that already has focus, is left as it is, and the call
    // still succeeds.
    if (n.is_visible() && !n.is_minimized() && !n.is_focused()) n.focus();
    return {};
  });
}

std::expected<void, base::TextError> set_content_protected(const ShellWindow& window, bool value) {
  std::shared_ptr<WindowCore> core = window.shared_core();
  // Only a Destroyed window is refused; a Pending window stores the flag.
  if (core->stage.load() == WindowCore::Stage::Destroyed) return std::unexpected(not_open(*core));
  // The flag is stored before the loop call because build_reserved_window reads it right after
  // creating the native part, so protection asked for during the build is still applied.
  core->content_protected = value;
  std::shared_ptr<AppState> app = core->app.lock();
  if (app == nullptr) return std::unexpected(not_open(*core));
  // A window still being built takes the flag when its native part is made.
  auto applied = call_on_loop(*app->backend, [core, value] {
    if (core->native != nullptr) core->native->set_content_protected(value);
  });
  if (!applied) return std::unexpected(base::TextError{applied.error()});
  return {};
}

bool is_content_protected(const ShellWindow& window) {
  // Reads the stored flag without a round trip to the loop, so it gives the last value set even
  // before the native part exists.
  return window.core().content_protected.load();
}

WindowSettings new_window_settings(const ApplicationHandle& app, std::string label,
                                   url::Url external_address) {
  WindowSettings settings(app, std::move(label), std::move(external_address));
  // Falls back to the configured identifier when no product name is set.
  settings.title = app.config().product_name.value_or(app.config().identifier);
  return settings;
}

std::vector<std::string> page_view_start_scripts(const AppState& state, std::string_view label,
                                                 const std::vector<std::string>& own_scripts) {
  std::vector<std::string> scripts;
  // Both keys carry the same label, since each window has exactly one page view of that name.
  JsonValue labels = {{"window", std::string(label)}, {"webview", std::string(label)}};
  // defineProperty with only a value makes the property read-only and non-configurable, and the
  // freeze stops pages from changing the labels. The bridge script is joined into this same entry,
  // so it runs with the labels already in place.
  scripts.push_back(
      "Object.defineProperty(globalThis, '__TALVION_LABELS__', {value: Object.freeze(" +
      labels.dump(-1, ' ', true) + ")});\n" + std::string(embedded::page_bridge_js));
  for (const ShellPlugin& plugin : state.plugins) {
    // A plugin without a start script adds no entry.
    if (!plugin.page_start_script.empty()) scripts.push_back(plugin.page_start_script);
  }
  // When there are no page API scripts, this step adds nothing.
  if (state.page_api_scripts != nullptr) {
    for (std::string_view script : *state.page_api_scripts) scripts.emplace_back(script);
  }
  // The window's own scripts go last, after everything the platform and plugins set up.
  scripts.insert(scripts.end(), own_scripts.begin(), own_scripts.end());
  return scripts;
}

void after_window_gone(AppState& state, bool none_left) {
  // The loop quits only when no window is left, a window has been opened at some point, and the
  // loop is running. For example, if the first window fails to build, had_window was never set, so
  // the loop keeps running.
  if (none_left && state.had_window.load() && state.loop_running.load()) state.backend->quit();
}

std::expected<ShellWindow, ApplicationError> build_reserved_window(
    const std::shared_ptr<WindowCore>& core, WindowSettings settings) {
  AppState& state = settings.app.state();
  NativeWindowSpec spec;
  spec.id = core->id;
  spec.label = core->label;
  spec.address = std::string(settings.external_address.href());
  spec.title = settings.title;
  if (settings.content_size) spec.content_size = *settings.content_size;
  spec.min_content_size = settings.min_content_size;
  spec.start_scripts = page_view_start_scripts(state, core->label, settings.start_scripts);
  spec.user_agent = settings.user_agent;
  spec.always_on_top = settings.always_on_top;
  spec.focus = settings.focus;
  spec.resizable = settings.resizable;
  spec.visible = settings.visible;
  const auto& icon = state.context.default_window_icon;
  // The spec points into the application's context instead of holding its own icon; when there is
  // no default icon, the pointer is null.
  spec.icon = icon ? &*icon : nullptr;
  // When the local data folder cannot be found, the spec keeps its default data folder.
  if (auto folder = application_local_data_folder(settings.app))
    spec.data_folder = folder->string();

  auto made =
      call_on_loop(*state.backend, [&state, &spec, core]() -> std::expected<void, std::string> {
        // If create_window fails, TRY returns its error string from this lambda and native stays
        // unset.
        core->native = TRY(state.backend->create_window(spec));
        // Applies protection that was asked for while the window was still Pending.
        if (core->content_protected.load()) core->native->set_content_protected(true);
        core->stage = WindowCore::Stage::Open;
        // Setting had_window lets after_window_gone end the loop once the windows run out.
        state.had_window = true;
        return {};
      });
  // Failure can come from two layers: the loop call itself failed (outer), or create_window failed
  // inside it (inner).
  std::string failure;
  if (!made)
    failure = made.error();
  else if (!*made)
    failure = made->error();
  if (!made || !*made) {
    // The record is marked Destroyed so that set_content_protected refuses it. Forgetting it then
    // frees the label and may end the loop.
    core->stage = WindowCore::Stage::Destroyed;
    after_window_gone(state, state.forget_window(*core));
    return std::unexpected(
        ApplicationError(ApplicationError::Kind::WindowCreation, core->label, failure));
  }
  ShellWindow window(core);
  // Plugin steps run only once the window is Open, on the calling thread, in plugin order.
  for (const ShellPlugin& plugin : state.plugins) {
    if (plugin.on_window_created) plugin.on_window_created(window);
  }
  return window;
}

std::expected<ShellWindow, ApplicationError> build_window(WindowSettings settings) {
  // When reserve_window returns null, this is reported as WindowLabelInUse with an empty detail.
  std::shared_ptr<WindowCore> core = settings.app.state().reserve_window(settings.label);
  if (core == nullptr) {
    return std::unexpected(
        ApplicationError(ApplicationError::Kind::WindowLabelInUse, settings.label, ""));
  }
  return build_reserved_window(core, std::move(settings));
}

}  // namespace talvion::platform
