// The hold on a set geometry: when whoever waits for it is let go, driven by
// requests, configure events and timers that run out when the test says so.
#include "platform/gtk/geometry_hold.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::platform::gtk {
namespace {

class FakeTimers final : public HoldTimers {
 public:
  void start(HoldTimer timer, unsigned ms) override {
    running_[index(timer)] = true;
    last_ms_[index(timer)] = ms;
  }
  void stop(HoldTimer timer) override { running_[index(timer)] = false; }
  bool running(HoldTimer timer) const { return running_[index(timer)]; }
  unsigned last_ms(HoldTimer timer) const { return last_ms_[index(timer)]; }

 private:
  static std::size_t index(HoldTimer timer) { return static_cast<std::size_t>(timer); }
  std::array<bool, 2> running_{};
  std::array<unsigned, 2> last_ms_{};
};

struct Driven {
  FakeTimers timers;
  std::vector<std::string> released;
  GeometryHold hold{timers, [this](std::vector<GeometryHold::Waiter> waiters) {
                      for (auto& waiter : waiters) waiter();
                    }};

  // Steps: r a request the window does not show yet, s one it shows
  // already, c a configure event with another geometry than the one asked
  // for, C one that shows what was asked, S or L the settle or the limit timer runs
  // out (only when running, as a GLib timeout would), e the window goes.
  void run(std::string_view steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
      switch (steps[i]) {
        case 'r':
          hold.requested(false);
          break;
        case 's':
          hold.requested(true);
          break;
        case 'c':
          hold.configured(false);
          break;
        case 'C':
          hold.configured(true);
          break;
        case 'S':
          if (timers.running(HoldTimer::Settle)) hold.timer_ran_out(HoldTimer::Settle);
          break;
        case 'L':
          if (timers.running(HoldTimer::Limit)) hold.timer_ran_out(HoldTimer::Limit);
          break;
        case 'e':
          hold.end();
          break;
      }
      // One waiter after the first step, named by the step it came at.
      if (i == 0) hold.when_released([this, i] { released.push_back(std::to_string(i)); });
    }
  }
};

TEST(GeometryHold, LetsTheWaitersGoOnceTheWindowSystemHasAnswered) {
  struct Case {
    std::string_view steps;
    bool released;
    std::string_view why;
  };
  for (const Case& c : {
           // Whatever geometry the answer shows (a window manager's own
           // choice included): a configure event, then a quiet spell.
           Case{"rcS", true, "answered, then quiet"},
           Case{"rc", false, "answered, the quiet spell still running"},
           Case{"rS", false, "no answer: no quiet spell runs"},
           Case{"rL", true, "no answer within the limit"},
           Case{"sS", true, "already shown: the quiet spell starts at once"},
           Case{"rsS", false, "an earlier request is still unanswered"},
           Case{"rscS", true, "both answered"},
           Case{"rcrS", false, "a new request waits for its own answer"},
           Case{"rcrcS", true, "the new request answered"},
           Case{"re", true, "the window went"},
           // The window stands where it was put: what comes next is not
           // the request's.
           Case{"rC", true, "answered with the geometry asked for"},
           Case{"rcC", true, "a later answer shows it"},
           Case{"rcrC", true, "what both asked for shown"},
       }) {
    Driven driven;
    driven.run(c.steps);
    EXPECT_EQ(!driven.released.empty(), c.released) << c.steps << ": " << c.why;
    EXPECT_EQ(driven.hold.holding(), !c.released) << c.steps;
    if (c.released) {
      EXPECT_FALSE(driven.timers.running(HoldTimer::Settle)) << c.steps;
      EXPECT_FALSE(driven.timers.running(HoldTimer::Limit)) << c.steps;
    }
  }
}

TEST(GeometryHold, EveryConfigureEventStartsTheQuietSpellAgain) {
  Driven driven;
  driven.run("rc");
  EXPECT_EQ(driven.timers.last_ms(HoldTimer::Settle), GEOMETRY_SETTLE_MS);
  EXPECT_EQ(driven.timers.last_ms(HoldTimer::Limit), GEOMETRY_APPLY_LIMIT_MS);
  // The timer's restart is what keeps a run of configure events inside the
  // hold; a configure event outside any hold starts nothing.
  driven.hold.configured(false);
  EXPECT_TRUE(driven.timers.running(HoldTimer::Settle));
  driven.hold.timer_ran_out(HoldTimer::Settle);
  EXPECT_EQ(driven.released.size(), 1u);
  driven.hold.configured(true);
  EXPECT_FALSE(driven.timers.running(HoldTimer::Settle));
}

TEST(GeometryHold, AWaiterWithNothingHeldRunsAtOnceAndAReleaseSeesNoHold) {
  FakeTimers timers;
  bool held_during_release = true;
  GeometryHold* seen = nullptr;
  GeometryHold hold(timers, [&](std::vector<GeometryHold::Waiter> waiters) {
    held_during_release = seen->holding();
    for (auto& waiter : waiters) waiter();
  });
  seen = &hold;
  int ran = 0;
  hold.when_released([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  hold.requested(false);
  hold.when_released([&] { ++ran; });
  hold.when_released([&] { ++ran; });
  EXPECT_EQ(ran, 1);
  hold.configured(false);
  hold.timer_ran_out(HoldTimer::Settle);
  EXPECT_EQ(ran, 3);
  EXPECT_FALSE(held_during_release);
}

}  // namespace
}  // namespace talvion::platform::gtk
