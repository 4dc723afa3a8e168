/*
 * Reads event targets from page records and delivers native events to the page listeners they
 * reach. Listeners come from state.events.reached and are grouped by page-view label, so each view
 * gets one delivery for all its callbacks. On the loop thread the delivery happens at once.
 * Elsewhere it is posted to the loop, where callbacks whose listener is no longer registered are
 * dropped before delivery.
 */
#include "platform/page_events.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/app_state.h"
#include "platform/window_core.h"

namespace talvion::platform {

std::expected<EventTarget, std::string> parse_event_target(const JsonValue& record) {
  // Null and a bare string are shorthand: null reaches every listener, and the string "main"
  // becomes an AnyLabel target on "main".
  if (record.is_null()) return EventTarget{};
  if (record.is_string())
    return EventTarget{EventTarget::Kind::AnyLabel, record.get<std::string>()};
  if (!record.is_object()) return std::unexpected(std::string("the target is not a record"));
  auto kind = record.find("kind");
  if (kind == record.end() || !kind->is_string()) {
    return std::unexpected(std::string("the target has no kind"));
  }
  const std::string& name = kind->get_ref<const std::string&>();
  // "Any" returns before the label is read, so it needs no label.
  if (name == "Any") return EventTarget{};
  EventTarget target;
  // Both "Webview" and "WebviewWindow" map to the Webview kind.
  if (name == "Window")
    target.kind = EventTarget::Kind::Window;
  else if (name == "Webview" || name == "WebviewWindow")
    target.kind = EventTarget::Kind::Webview;
  else if (name == "AnyLabel")
    target.kind = EventTarget::Kind::AnyLabel;
  else
    return std::unexpected("unknown target kind " + name);
  auto label = record.find("label");
  if (label == record.end() || !label->is_string()) {
    return std::unexpected(std::string("the target has no label"));
  }
  target.label = label->get<std::string>();
  return target;
}

void emit_page_event_to(const ApplicationHandle& app, const EventTarget& target,
                        std::string_view event, const JsonValue& payload) {
  AppState& state = app.state();
  // The listeners reached, by page view in the order they first listened:
  // each page view gets the payload once, for all its listeners.
  std::vector<std::pair<std::string, std::vector<EventCallback>>> views;
  for (const PageListener& listener : state.events.reached(event, target)) {
    // A linear search over the vector keeps the views in the order their first listener appears.
    auto view = std::find_if(views.begin(), views.end(),
                             [&](const auto& v) { return v.first == listener.webview_label; });
    if (view == views.end()) view = views.insert(views.end(), {listener.webview_label, {}});
    view->second.push_back({listener.handler, listener.id});
  }
  for (auto& [label, callbacks] : views) {
    std::shared_ptr<WindowCore> core = state.window_by_label(label);
    // A label with no window in the state gets no delivery.
    if (core == nullptr) continue;
    if (state.backend->is_loop_thread()) {
      if (core->native != nullptr) core->native->deliver_event(callbacks, event, payload);
      continue;
    }
    // Delivered from the loop later: a listener whose document has gone by
    // then is left out.
    state.backend->post([app, core, callbacks = std::move(callbacks), event = std::string(event),
                         payload]() mutable {
      // A listener removed between this emission and the loop's turn is skipped, and a view left
      // with no callbacks gets nothing.
      std::erase_if(callbacks,
                    [&](const EventCallback& c) { return !app.state().events.has(c.id); });
      if (core->native != nullptr && !callbacks.empty())
        core->native->deliver_event(callbacks, event, payload);
    });
  }
}

void emit_page_event(const ApplicationHandle& app, std::string_view event,
                     const JsonValue& payload) {
  emit_page_event_to(app, EventTarget{}, event, payload);
}

bool page_listens(const ApplicationHandle& app, std::string_view event, std::string_view label) {
  // The question is asked with a Window target for `label`, and any listener that reached()
  // returns for that target counts.
  return !app.state()
              .events.reached(event, EventTarget{EventTarget::Kind::Window, std::string(label)})
              .empty();
}

}  // namespace talvion::platform
