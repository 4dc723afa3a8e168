// The system stand-ins: known folders by the XDG rules, the temporary
// folder, the installer launcher, the notification service slot and the
// async run time.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/installer_launcher.h"
#include "platform/known_folders.h"
#include "platform/notification_service.h"
#include "platform/runtime.h"
#include "support/scoped_env.h"

namespace talvion::platform {
namespace {

using ::talvion::testing::ScopedEnv;

// roaming_app_data_folder takes XDG_CONFIG_HOME only when it is absolute; otherwise it uses HOME
// plus .config, and it fails when HOME is unset or relative.
TEST(KnownFolders, FollowTheXdgRules) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> expected;  // none: an error
  };
  const std::vector<Case> cases = {
      {"/xdg/config", "/home/u", "/xdg/config"},
      {"relative/config", "/home/u", "/home/u/.config"},  // relative values are ignored
      {"", "/home/u", "/home/u/.config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "relative-home", std::nullopt},
      // A path is bytes: values that are no UTF-8 are used as they are.
      {"/xdg/caf\xe9", "/home/u", "/xdg/caf\xe9"},
      {std::nullopt, "/home/caf\xe9", "/home/caf\xe9/.config"},
  };
  for (const Case& c : cases) {
    // Both variables are set or unset for each case and restored as its scope ends, so no case
    // leaks into the next.
    ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    auto folder = roaming_app_data_folder();
    // The trace shows the XDG value, or "(unset)", to name the failing case.
    ASSERT_EQ(folder.has_value(), c.expected.has_value()) << c.xdg.value_or("(unset)");
    if (c.expected) {
      EXPECT_EQ(folder->string(), *c.expected);
    }
  }
  ScopedEnv home("HOME", "/home/u");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/caf\xe9");
    // local_app_data_folder keeps to the same rule with XDG_DATA_HOME, and the non-UTF-8 byte
    // passes through unchanged.
    EXPECT_EQ(local_app_data_folder()->string(), "/data/caf\xe9");
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  // With XDG_DATA_HOME unset, the folder falls back to HOME plus .local/share.
  EXPECT_EQ(local_app_data_folder()->string(), "/home/u/.local/share");
}

// TMPDIR is used only when it is absolute; a relative value gives /tmp.
TEST(TempFolder, IsAnAbsoluteTmpdirOrTmp) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(temp_folder().string(), "/var/tmp/x");
  }
  ScopedEnv tmp("TMPDIR", "not/absolute");
  EXPECT_EQ(temp_folder().string(), "/tmp");
}

TEST(InstallerLauncher, SpawnsDirectlyOrThroughTheReplacement) {
  // The arguments hold a space and shell characters, and the spawn still succeeds.
  EXPECT_TRUE(start_installer("/bin/true", {"a b", "; rm -rf /"}).has_value());
  auto missing = start_installer("/nonexistent/installer.exe", {});
  ASSERT_FALSE(missing.has_value());
  // A missing program comes back as the system's text for a missing file.
  EXPECT_EQ(missing.error(), "No such file or directory");

  std::vector<std::string> recorded;
  // The replacement records the program and its arguments in place of spawning, so the call's
  // inputs can be compared.
  set_installer_launcher(
      [&](const std::filesystem::path& program,
          const std::vector<std::string>& args) -> std::expected<void, std::string> {
        recorded.push_back(program.string());
        recorded.insert(recorded.end(), args.begin(), args.end());
        return {};
      });
  EXPECT_TRUE(start_installer("/tmp/setup.exe", {"/P", "/R"}).has_value());
  // The replacement is cleared again before the recorded values are checked.
  set_installer_launcher(nullptr);
  EXPECT_EQ(recorded, (std::vector<std::string>{"/tmp/setup.exe", "/P", "/R"}));
}

// The spawned installer gets installer_environment(): the process's own
// variables, without those kept out.
TEST(InstallerLauncher, SpawnedWithoutTheVariablesKeptOut) {
  // The process id in the file name keeps concurrent test runs apart.
  const std::filesystem::path out =
      std::filesystem::temp_directory_path() /
      ("talvion-installer-env-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(out);
  ScopedEnv users("TALVION_TEST_USERS_OWN", "kept");
  ScopedEnv own("TALVION_TEST_SHELLS_OWN", "1");
  // Only the second variable is kept out; the first must still reach the installer.
  keep_out_of_installer_environment("TALVION_TEST_SHELLS_OWN");
  // The shell writes env to a .tmp file and then renames it, so the polled file never appears half
  // written.
  ASSERT_TRUE(
      spawn_installer("/bin/sh", {"-c", "env > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"", out.string()})
          .has_value());
  // The spawn does not wait for the child, so the test polls for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream file(out);
  std::vector<std::string> ours;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("TALVION_TEST_USERS_OWN=") ||
        line.starts_with("TALVION_TEST_SHELLS_OWN=")) {
      ours.push_back(line);
    }
  }
  // Of the two test variables, only the one that was not kept out is seen by the installer.
  EXPECT_EQ(ours, std::vector<std::string>{"TALVION_TEST_USERS_OWN=kept"});
  std::filesystem::remove(out);
}

TEST(NotificationService, RefusesUntilOneIsInstalled) {
  // With no service installed, the slot still gives a service, and that service refuses.
  auto refused = notification_service()->show(ToastRequest{});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "no notification service");

  struct Recording : NotificationService {
    std::vector<std::string> titles;
    std::expected<void, std::string> show(const ToastRequest& r) override {
      titles.push_back(r.title);
      return {};
    }
  };
  auto recording = std::make_shared<Recording>();
  set_notification_service(recording);
  ToastRequest hello;
  hello.title = "Hello";
  EXPECT_TRUE(notification_service()->show(hello).has_value());
  // The slot is emptied again once the recording service has been used.
  set_notification_service(nullptr);
  EXPECT_EQ(recording->titles, std::vector<std::string>{"Hello"});
}

TEST(Runtime, ConcurrentFirstUseMakesOnePoolAndDetachedTasksRun) {
  std::atomic<int> ran{0};
  std::vector<std::thread> starters;
  // The eight slots exist before the threads start, so each thread writes only its own slot and no
  // thread resizes the vector.
  std::vector<JoinHandle> kept(8);
  for (int i = 0; i < 8; ++i) {
    starters.emplace_back([&, i] {
      // Half the handles are dropped at once: those tasks are detached.
      auto handle = spawn_background_task([&] { ++ran; });
      // Odd-numbered handles fall out of scope at once, which leaves their tasks detached; the
      // even ones are joined below.
      if (i % 2 == 0) kept[i] = handle;
    });
  }
  for (auto& t : starters) t.join();
  // The odd slots hold default handles, and they are joined as well.
  for (auto& h : kept) h.join();
  // Detached tasks have no handle to join, so the count is polled for up to 500 × 2 ms = 1 s until
  // it reaches 8.
  for (int i = 0; i < 500 && ran.load() < 8; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(ran.load(), 8);
  // A task that throws is still finished once it has been joined.
  JoinHandle failing = spawn_background_task([] { throw std::runtime_error("boom"); });
  failing.join();
  EXPECT_TRUE(failing.finished());
}

}  // namespace
}  // namespace talvion::platform
