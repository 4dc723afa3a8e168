/*
 * Turns a page message into a command run. dispatch_page_message answers at once when the window
 * is gone or the access authority refuses the call. Otherwise it returns a closure, which the
 * backend calls with the arguments it has read. That closure checks that the window is still
 * alive, treats null arguments as an empty record and hands the call to run_command. run_command
 * splits the key into module and command and routes it to the built-in window, webview, event or
 * app handler, or to the plugin of that name. Every path answers through call.responder, and an
 * unhandled key gets the unknown-command text.
 */
#include "platform/command_bridge.h"

#include "platform/access_authority.h"
#include "platform/arg_reader.h"
#include "platform/command_key.h"
#include "platform/local_content_address.h"
#include "platform/page_events.h"
#include "platform/runtime.h"
#include "platform/window.h"
#include "platform/window_builder.h"
#include "platform/window_core.h"
#include "url/url.h"

namespace talvion::platform {

namespace {

// The version the app module reports for the platform itself.
constexpr std::string_view PLATFORM_VERSION = "0.1.0";

// The rejection when the calling window's core is null at dispatch, or is destroyed before the
// arguments arrive.
constexpr std::string_view WINDOW_GONE_TEXT = "the calling window is gone";

bool is_valid_label(std::string_view label) {
  return is_valid_event_name(label);  // the same character set
}

void reject_args(CommandCall& call, std::string_view detail) {
  call.responder.reject(invalid_arguments_text(call.key, detail));
}

std::string no_window_text(std::string_view label) {
  return "no window with the label \"" + std::string(label) + "\"";
}

// The window named by `label`, or the calling one when the record names none.
std::optional<ShellWindow> target_window(CommandCall& call) {
  // The label is optional: an absent or null label means the calling window.
  ArgReader reader(call.args);
  std::optional<std::string> label;
  if (!reader.text("label", label)) {
    reject_args(call, reader.error());
    return std::nullopt;
  }
  // For example, args {} from window "main" target "main", while {"label":"settings"} targets
  // "settings".
  std::string wanted = label.value_or(call.window_label);
  auto window = find_window_by_label(call.app, wanted);
  // A window that exists but is not Open counts as missing. Every failure is answered here, so
  // callers act only on a returned window.
  if (!window) call.responder.reject(no_window_text(wanted));
  return window;
}

void window_command(CommandCall& call) {
  if (call.command == "get_all_windows") {
    JsonValue labels = JsonValue::array();
    // The map is ordered by key, so the labels come back sorted.
    for (const auto& [label, window] : open_windows_by_label(call.app)) labels.push_back(label);
    call.responder.resolve(std::move(labels));
  } else if (call.command == "set_focus") {
    if (auto window = target_window(call)) call.responder.answer(set_window_focus(*window));
  } else if (call.command == "set_content_protected") {
    ArgReader reader(call.args);
    std::optional<bool> value;
    // The value is checked before the label lookup, so a missing value is rejected even when the
    // label names no window.
    if (!reader.boolean("value", value, Presence::Required)) {
      return reject_args(call, reader.error());
    }
    if (auto window = target_window(call)) {
      call.responder.answer(set_content_protected(*window, *value));
    }
  } else {
    call.responder.reject(unknown_command_text(call.key));
  }
}

// "plugin:webview|create_webview_window": takes the label into use, answers,
// then builds the window from a task of the async run time.
void create_webview_window(CommandCall& call) {
  const JsonValue* options = nullptr;
  // The reader is scoped to the if, and the options record it finds stays valid because it points
  // into call.args.
  if (ArgReader args(call.args); !args.record("options", options, Presence::Required)) {
    return reject_args(call, args.error());
  }
  ArgReader reader(*options, "options.");
  std::optional<std::string> label, address, title, user_agent;
  std::optional<double> width, height, min_width, min_height;
  std::optional<bool> resizable, always_on_top, focus, visible;
  // The && chain stops at the first bad member, so reader.error() names that member.
  bool read = reader.text("label", label) && reader.text("url", address) &&
              reader.text("title", title) && reader.text("userAgent", user_agent) &&
              reader.number("width", width) && reader.number("height", height) &&
              reader.number("minWidth", min_width) && reader.number("minHeight", min_height) &&
              reader.boolean("resizable", resizable) &&
              reader.boolean("alwaysOnTop", always_on_top) && reader.boolean("focus", focus) &&
              reader.boolean("visible", visible);
  if (!read) return reject_args(call, reader.error());
  // A missing label gets this text too, since the label read above is optional.
  if (!label || !is_valid_label(*label)) {
    return reject_args(call, "options.label: expected a label of letters, digits, -, /, : or _");
  }
  if (!address) return reject_args(call, "options.url: expected a text");
  auto parsed = url::parse_url(*address);
  if (!parsed) {
    return reject_args(call, "options.url: " + std::string(parsed.error().display_text()));
  }

  WindowSettings settings = new_window_settings(call.app, *label, std::move(*parsed));
  if (title) settings.title = *title;
  // A single dimension keeps the default for the other: width 1024 alone gives 1024x600.
  if (width || height) settings.content_size = {width.value_or(800), height.value_or(600)};
  if (min_width || min_height) {
    // Likewise, a missing minimum dimension becomes 0.
    settings.min_content_size = {min_width.value_or(0), min_height.value_or(0)};
  }
  if (user_agent) settings.user_agent = *user_agent;
  if (resizable) settings.resizable = *resizable;
  if (always_on_top) settings.always_on_top = *always_on_top;
  if (focus) settings.focus = *focus;
  if (visible) settings.visible = *visible;

  // The label is taken before any build starts. A null core means the label is already in use, and
  // the call is rejected with that error's text.
  std::shared_ptr<WindowCore> core = call.app.state().reserve_window(*label);
  if (core == nullptr) {
    return call.responder.reject(
        ApplicationError(ApplicationError::Kind::WindowLabelInUse, *label, "").display_text());
  }
  // The answer comes before the build, so the page's promise resolves even if the build later
  // fails.
  call.responder.resolve(nullptr);
  // The build's failure has no reader: the page has had its answer.
  spawn_background_task([core, settings = std::move(settings)]() mutable {
    (void)build_reserved_window(core, std::move(settings));
  });
}

// The payload of an emission, moved out of the call rather than copied.
JsonValue take_payload(CommandCall& call) {
  auto it = call.args.find("payload");
  // Without "payload" the event carries null, the default JsonValue. Moving avoids copying a large
  // payload.
  return it == call.args.end() ? JsonValue() : std::move(*it);
}

void event_command(CommandCall& call, const WindowCore& caller) {
  ArgReader reader(call.args);
  std::optional<std::string> event;
  // The event is read for every command but is required only by the four named below, through the
  // check that follows.
  if (!reader.text("event", event)) return reject_args(call, reader.error());
  if (call.command == "emit_to" || call.command == "emit" || call.command == "listen" ||
      call.command == "unlisten") {
    // Any other command skips this check and is rejected as unknown in the final branch.
    if (!event || !is_valid_event_name(*event)) {
      return reject_args(call, "event: expected a name of letters, digits, -, /, : or _");
    }
  }
  if (call.command == "listen") {
    std::optional<std::uint64_t> handler;
    if (!reader.count("handler", handler, Presence::Required)) {
      return reject_args(call, reader.error());
    }
    // An absent target is passed to parse_event_target as null, and its error text is shown after
    // "target: ".
    auto target = parse_event_target(call.args.value("target", JsonValue()));
    if (!target) return reject_args(call, "target: " + target.error());
    // The listener is recorded under the caller's label and page callback number. The id returned
    // is what unlisten later takes as eventId.
    std::uint64_t id = call.app.state().events.listen(*event, *target, caller.label, *handler);
    call.responder.resolve(id);
  } else if (call.command == "unlisten") {
    std::optional<std::uint64_t> id;
    if (!reader.count("eventId", id, Presence::Required)) {
      return reject_args(call, reader.error());
    }
    call.app.state().events.unlisten(*event, *id);
    call.responder.resolve(nullptr);
  } else if (call.command == "emit") {
    emit_page_event(call.app, *event, take_payload(call));
    call.responder.resolve(nullptr);
  } else if (call.command == "emit_to") {
    auto target = parse_event_target(call.args.value("target", JsonValue()));
    if (!target) return reject_args(call, "target: " + target.error());
    emit_page_event_to(call.app, *target, *event, take_payload(call));
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(unknown_command_text(call.key));
  }
}

void app_command(CommandCall& call) {
  if (call.command == "name") {
    call.responder.resolve(call.app.package().name);
  } else if (call.command == "version") {
    call.responder.resolve(call.app.package().version.to_string());
  } else if (call.command == "toolkit_version") {
    call.responder.resolve(std::string(PLATFORM_VERSION));
  } else if (call.command == "identifier") {
    call.responder.resolve(call.app.config().identifier);
  } else {
    call.responder.reject(unknown_command_text(call.key));
  }
}

// Runs an admitted call whose arguments have been read; what the command did
// not take of the call stays in it.
void run_command(const std::shared_ptr<AppState>& state, const WindowCore& core,
                 CommandCall& call) {
  // Null arguments were already turned into {}, so this refuses only arrays, strings, numbers and
  // booleans.
  if (!call.args.is_object()) {
    return reject_args(call, "the argument record is not a record");
  }
  // For example, "plugin:notification|notify" gives module "notification" and command "notify"; a
  // key that does not parse is rejected as unknown.
  const std::optional<CommandName> name = parse_command_key(call.key);
  if (!name) return call.responder.reject(unknown_command_text(call.key));
  call.module = std::string(name->module);
  call.command = std::string(name->command);
  // The built-in modules are checked before the plugins, so a plugin named window, webview, event
  // or app never receives calls.
  if (call.module == "window") return window_command(call);
  if (call.module == "webview") {
    if (call.command == "create_webview_window") return create_webview_window(call);
    return call.responder.reject(unknown_command_text(call.key));
  }
  if (call.module == "event") return event_command(call, core);
  if (call.module == "app") return app_command(call);
  // An empty module is an application command, which nothing here handles, so it falls through to
  // the rejection.
  if (!call.module.empty()) {
    // The first plugin in registration order with this name and a command handler gets the call by
    // move, and with it the duty to answer.
    for (const ShellPlugin& plugin : state->plugins) {
      if (plugin.name == call.module && plugin.on_command)
        return plugin.on_command(std::move(call));
    }
  }
  call.responder.reject(unknown_command_text(call.key));
}

}  // namespace

PageCallRun dispatch_page_message(const std::shared_ptr<AppState>& state,
                                  std::shared_ptr<WindowCore> core, PageMessage message) {
  CommandResponder responder(state->backend, std::move(message.reply), message.key);
  if (core == nullptr) {
    // The call is answered here, and the null run tells the backend that there is nothing to run.
    responder.reject(std::string(WINDOW_GONE_TEXT));
    return nullptr;
  }
  const url::Url* address = message.page_address.get();
  const CallOrigin origin = call_origin(address);
  if (state->context.access_authority == nullptr) {
    // Without access rules nothing is admitted.
    responder.reject(refusal_text(message.key));
    return nullptr;
  }
  auto admitted =
      state->context.access_authority->admit(message.key, core->label, core->label, origin);
  if (!admitted) {
    responder.reject(admitted.error());
    return nullptr;
  }
  CommandCall call{.key = std::move(message.key),
                   .module = {},
                   .command = {},
                   .args = {},
                   .window_label = core->label,
                   .webview_label = core->label,
                   .local = origin.local,
                   .page_address = std::move(message.page_address),
                   .grants = std::move(*admitted),
                   .app = ApplicationHandle(state),
                   .responder = std::move(responder)};
  // The closure owns the call and its responder. If the backend drops the closure uncalled, the
  // responder's destructor still rejects the call.
  return [state, core = std::move(core),
          call = std::move(call)](std::expected<JsonValue, std::string> args) mutable {
    if (!args) {
      call.responder.reject(std::move(args.error()));
      return JsonValue();
    }
    if (core->stage.load() == WindowCore::Stage::Destroyed) {
      call.responder.reject(std::string(WINDOW_GONE_TEXT));
      // The arguments go back untouched, for the backend to release.
      return std::move(*args);
    }
    // No arguments is the empty record.
    call.args = args->is_null() ? JsonValue::object() : std::move(*args);
    run_command(state, *core, call);
    // Whatever the command left of the arguments goes back to the backend, including a moved-out
    // payload or arguments a plugin took with the call.
    return std::move(call.args);
  };
}

}  // namespace talvion::platform
