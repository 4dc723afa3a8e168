// The headless backend's scenario lines drive a running application.
#include "platform/headless/headless_scenario.h"

#include <gtest/gtest.h>

#include <sstream>

#include "headless_app.h"

namespace talvion::platform {
namespace {

// The steps run in order against one application, so each sees the windows that earlier steps
// moved, resized or destroyed; lines that fail to parse must print nothing.
TEST(HeadlessScenario, LinesDriveWindowsAndPageCalls) {
  testing::HeadlessApp app;
  app.start(new_application_builder(), testing::make_context({"plugin:app|version"}),
            {"main", "focus"});
  struct Step {
    std::string line;
    bool parses;
    std::string printed;
  };
  const std::vector<Step> steps = {
      {"# a comment", true, ""},
      {"monitors 0,0,1920,1080,1 1920,0,1280,1024,1.25", true, ""},
      {"resize focus 500 600", true, ""},
      {"move focus -10 20", true, ""},
      {"windows", true, "window: main 1280x800 40,40\nwindow: focus 500x600 -10,20\n"},
      {"call main local plugin:app|version {}", true, "reply: ok \"0.1.0\"\n"},
      {"call focus local plugin:app|version {}", true,
       "reply: error \"Command plugin:app|version not allowed by ACL\"\n"},
      {"call main local plugin:app|version {not json", false, ""},
      {"resize focus wide 600", false, ""},
      {"monitors 0,0,1920", false, ""},
      {"jump main", false, ""},
      {"destroy focus", true, ""},
      {"windows", true, "window: main 1280x800 40,40\n"},
  };
  for (const Step& step : steps) {
    std::ostringstream out;
    EXPECT_EQ(run_headless_scenario_line(app.backend(), step.line, out), step.parses) << step.line;
    // Syncing before the printed text is compared lets whatever the line set going take effect
    // first.
    app.backend().sync();
    EXPECT_EQ(out.str(), step.printed) << step.line;
  }
  // Main sits at 40,40, which lies on the first monitor (0,0,1920,1080, scale 1) and not on the
  // second (scale 1.25), so its factor stays 1.0.
  EXPECT_EQ(app.backend().window_info("main")->scale_factor, 1.0);
  std::ostringstream out;
  // Main is the last window left after focus was destroyed, so closing it lets finish return a
  // value with exit status 0.
  EXPECT_TRUE(run_headless_scenario_line(app.backend(), "close main", out));
  EXPECT_TRUE(app.finish().has_value());
  EXPECT_EQ(app.backend().exit_status(), 0);
}

}  // namespace
}  // namespace talvion::platform
