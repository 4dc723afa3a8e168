/*
 * Keeps page event listeners in one vector under a mutex that every call takes, so any thread may
 * use them. reached returns copies, so a delivery already collected is unaffected by later
 * unlisten calls.
 */
#include "platform/event_registry.h"

#include <algorithm>

#include "base/char_types.h"

namespace talvion::platform {

std::uint64_t EventRegistry::listen(std::string event, EventTarget target,
                                    std::string webview_label, std::uint64_t handler) {
  std::lock_guard guard(lock_);
  // Ids start at 1 and only increase, so an id from an earlier listen never names a later
  // listener.
  std::uint64_t id = next_id_++;
  listeners_.push_back(
      {id, std::move(event), std::move(target), std::move(webview_label), handler});
  return id;
}

bool EventRegistry::unlisten(std::string_view event, std::uint64_t id) {
  std::lock_guard guard(lock_);
  // Both id and event must match: the right id given with another event name removes nothing.
  auto it = std::find_if(listeners_.begin(), listeners_.end(),
                         [&](const PageListener& l) { return l.id == id && l.event == event; });
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

bool EventRegistry::has(std::uint64_t id) const {
  std::lock_guard guard(lock_);
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [id](const PageListener& l) { return l.id == id; });
}

void EventRegistry::forget_webview(std::string_view webview_label) {
  std::lock_guard guard(lock_);
  // Removes every listener whose callback view has this label, whatever its event or target.
  std::erase_if(listeners_,
                [&](const PageListener& l) { return l.webview_label == webview_label; });
}

void EventRegistry::clear() {
  std::lock_guard guard(lock_);
  listeners_.clear();
}

namespace {

// Whether a listener registered for `wanted` hears an emission to `target`.
bool reaches(const EventTarget& wanted, const EventTarget& target) {
  // Any on either side matches everything. Otherwise the labels must be equal, and then the kinds
  // must be equal or one side must be AnyLabel.
  if (wanted.kind == EventTarget::Kind::Any || target.kind == EventTarget::Kind::Any) return true;
  if (wanted.label != target.label) return false;
  return wanted.kind == target.kind || wanted.kind == EventTarget::Kind::AnyLabel ||
         target.kind == EventTarget::Kind::AnyLabel;
}

}  // namespace

std::vector<PageListener> EventRegistry::reached(std::string_view event,
                                                 const EventTarget& target) const {
  std::lock_guard guard(lock_);
  std::vector<PageListener> out;
  for (const PageListener& l : listeners_) {
    if (l.event == event && reaches(l.target, target)) out.push_back(l);
  }
  return out;
}

bool is_valid_event_name(std::string_view event) {
  if (event.empty()) return false;
  return std::all_of(event.begin(), event.end(), [](char c) {
    return base::is_ascii_alphanumeric(c) || c == '-' || c == '/' || c == ':' || c == '_';
  });
}

}  // namespace talvion::platform
