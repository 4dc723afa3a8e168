// The page event listeners: by event name, the target they listen for, and
// the page view whose callback receives the events. Thread-safe.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/page_events.h"

namespace talvion::platform {

struct PageListener {
  std::uint64_t id = 0;
  std::string event;
  EventTarget target;         // what the listener listens for
  std::string webview_label;  // whose page callback receives the event
  std::uint64_t handler = 0;  // the page callback's number
};

class EventRegistry {
 public:
  std::uint64_t listen(std::string event, EventTarget target, std::string webview_label,
                       std::uint64_t handler);
  // Removes the listener `id` of `event`; false when there is none.
  bool unlisten(std::string_view event, std::uint64_t id);
  // True while the listener `id` is registered.
  bool has(std::uint64_t id) const;
  // Drops every listener of one page view (its document went).
  void forget_webview(std::string_view webview_label);
  void clear();

  // The listeners an emission of `event` to `target` reaches.
  std::vector<PageListener> reached(std::string_view event, const EventTarget& target) const;

 private:
  mutable std::mutex lock_;
  std::uint64_t next_id_ = 1;
  std::vector<PageListener> listeners_;
};

// True when an event name is non-empty and made only of ASCII letters,
// digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view event);

}  // namespace talvion::platform
