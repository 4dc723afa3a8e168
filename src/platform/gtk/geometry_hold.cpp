/*
 * Drives a window's geometry hold with GLib timeouts. GeometryHold starts and stops the settle and
 * limit timers as requests and configure events arrive. Whichever comes first (a configure event
 * showing the request, a timer running out, or end) stops both timers and hands the queued waiters
 * to release.
 */
#include "platform/gtk/geometry_hold.h"

#include <utility>

namespace talvion::platform::gtk {

// Removes sources still pending, so no timeout fires later with a pointer into a destroyed slot.
GlibHoldTimers::~GlibHoldTimers() {
  for (Slot& slot : slots_) {
    if (slot.source != 0) g_source_remove(slot.source);
  }
}

void GlibHoldTimers::start(HoldTimer timer, unsigned ms) {
  // Stopping first keeps at most one source per slot, so a restart replaces the earlier deadline.
  stop(timer);
  Slot& slot = slots_[static_cast<std::size_t>(timer)];
  slot.source = g_timeout_add(ms, &GlibHoldTimers::on_timeout, &slot);
}

void GlibHoldTimers::stop(HoldTimer timer) {
  Slot& slot = slots_[static_cast<std::size_t>(timer)];
  if (slot.source != 0) g_source_remove(std::exchange(slot.source, 0));
}

gboolean GlibHoldTimers::on_timeout(gpointer data) {
  Slot& slot = *static_cast<Slot*>(data);
  // Run out: the source goes with this return, so stop() must not remove it.
  slot.source = 0;
  slot.owner->ran_out_(slot.timer);
  return G_SOURCE_REMOVE;
}

void GeometryHold::requested(bool already_shown) {
  holding_ = true;
  timers_.start(HoldTimer::Limit, GEOMETRY_APPLY_LIMIT_MS);
  // Stays set once any request was not already shown, until a configure event clears it.
  unanswered_ = unanswered_ || !already_shown;
  if (unanswered_) {
    // Only an answer starts the quiet spell.
    timers_.stop(HoldTimer::Settle);
  } else {
    timers_.start(HoldTimer::Settle, GEOMETRY_SETTLE_MS);
  }
}

void GeometryHold::configured(bool shows_request) {
  if (!holding_) return;
  if (shows_request) return finish();
  unanswered_ = false;
  timers_.start(HoldTimer::Settle, GEOMETRY_SETTLE_MS);
}

void GeometryHold::timer_ran_out(HoldTimer) { finish(); }

void GeometryHold::when_released(Waiter done) {
  if (!holding_) return done();
  waiters_.push_back(std::move(done));
}

void GeometryHold::finish() {
  timers_.stop(HoldTimer::Settle);
  timers_.stop(HoldTimer::Limit);
  // Ended before the waiters go: what they start sees no hold.
  holding_ = false;
  unanswered_ = false;
  auto waiters = std::exchange(waiters_, {});
  if (release_) release_(std::move(waiters));
}

}  // namespace talvion::platform::gtk
