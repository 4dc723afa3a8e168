// Page events: listeners that pages register by event name and target, and
// native publication to them. A listener's page callback receives the record
// {event, id, payload}.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "platform/application_handle.h"

namespace talvion::platform {

// Which listeners an emission reaches: every listener ("Any"), or those
// registered for one window or page-view label.
struct EventTarget {
  enum class Kind { Any, Window, Webview, AnyLabel };
  Kind kind = Kind::Any;
  std::string label;
  friend bool operator==(const EventTarget&, const EventTarget&) = default;
};

// Reads a target record such as {"kind": "Any"} or
// {"kind": "Window", "label": "main"}; an error text otherwise.
std::expected<EventTarget, std::string> parse_event_target(const JsonValue& record);

// Publishes `event` to every page listener it reaches. Any thread.
void emit_page_event(const ApplicationHandle& app, std::string_view event,
                     const JsonValue& payload);
void emit_page_event_to(const ApplicationHandle& app, const EventTarget& target,
                        std::string_view event, const JsonValue& payload);

// True while some page listens for `event` on the window `label` (or on any
// target).
bool page_listens(const ApplicationHandle& app, std::string_view event, std::string_view label);

}  // namespace talvion::platform
