// Holds back whoever waits for a window's set position or size until the
// window system has answered the request. GTK asks the window system, which
// shows the geometry later, in configure events after the call has
// returned; the window system may also choose another geometry than the one
// asked for (a window manager keeps a window inside its minimum size or on
// the screen). So the hold ends once the window system has answered at all:
// a configure event after the request, then a quiet spell without further
// ones; or, when no answer comes, after a limit. An answer that shows the
// geometry asked for ends the hold at once: the window stands where it was
// put, and what changes it from then on (a user's move, however soon) is
// no part of the request.
#pragma once

#include <glib.h>

#include <array>
#include <functional>
#include <vector>

namespace talvion::platform::gtk {

// How long no further configure event must come after the last one: a
// window manager may still adjust the frame.
inline constexpr unsigned GEOMETRY_SETTLE_MS = 150;
// How long the window system may take to answer at all; past it the
// geometry counts as applied, as far as it got.
inline constexpr unsigned GEOMETRY_APPLY_LIMIT_MS = 2000;

enum class HoldTimer { Settle, Limit };

// The hold's two timers. Starting a timer that runs already starts it anew;
// when a started timer runs out, its owner calls GeometryHold::timer_ran_out.
class HoldTimers {
 public:
  virtual ~HoldTimers() = default;
  virtual void start(HoldTimer timer, unsigned ms) = 0;
  virtual void stop(HoldTimer timer) = 0;
};

// The timers as GLib timeouts on the default main context (the loop's).
class GlibHoldTimers final : public HoldTimers {
 public:
  explicit GlibHoldTimers(std::move_only_function<void(HoldTimer)> ran_out)
      : ran_out_(std::move(ran_out)) {}
  ~GlibHoldTimers() override;
  GlibHoldTimers(const GlibHoldTimers&) = delete;
  GlibHoldTimers& operator=(const GlibHoldTimers&) = delete;

  void start(HoldTimer timer, unsigned ms) override;
  void stop(HoldTimer timer) override;

 private:
  struct Slot {
    GlibHoldTimers* owner = nullptr;
    HoldTimer timer = HoldTimer::Settle;
    guint source = 0;
  };
  static gboolean on_timeout(gpointer slot);

  std::move_only_function<void(HoldTimer)> ran_out_;
  std::array<Slot, 2> slots_{Slot{this, HoldTimer::Settle}, Slot{this, HoldTimer::Limit}};
};

// One window's hold. All calls on the loop thread.
class GeometryHold {
 public:
  using Waiter = std::move_only_function<void()>;
  // `release` gets the waiters when the hold ends, to let them go in order
  // behind the events of the geometry.
  GeometryHold(HoldTimers& timers, std::move_only_function<void(std::vector<Waiter>)> release)
      : timers_(timers), release_(std::move(release)) {}
  GeometryHold(const GeometryHold&) = delete;
  GeometryHold& operator=(const GeometryHold&) = delete;

  // A position or size was asked for. `already_shown`: the window shows it
  // now, so the window system may send nothing back; the quiet spell starts
  // at once, unless an earlier request is still unanswered.
  void requested(bool already_shown);
  // A configure event came: the window system has answered.
  // `shows_request`: the window now shows every position and size asked for
  // since the hold began.
  void configured(bool shows_request);
  void timer_ran_out(HoldTimer timer);
  // The window is gone: no more geometry will come.
  void end() { finish(); }

  bool holding() const { return holding_; }
  // Runs `done` at once when nothing is held, else when the hold ends.
  void when_released(Waiter done);

 private:
  void finish();

  HoldTimers& timers_;
  std::move_only_function<void(std::vector<Waiter>)> release_;
  bool holding_ = false;
  bool unanswered_ = false;  // a request has had no configure event since
  std::vector<Waiter> waiters_;
};

}  // namespace talvion::platform::gtk
