// Test support: an application context with access rules for the window
// "main", and a running application on the headless backend, run on a thread
// of its own while the test drives it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/label_pattern.h"
#include "platform/access_authority.h"
#include "platform/application.h"
#include "platform/headless/headless_backend.h"
#include "platform/page_api_scripts.h"
#include "url/url_pattern.h"

namespace talvion::platform::testing {

inline constexpr std::string_view DASHBOARD = "https://app.test.example/dashboard";

// Every key is granted to the window "main" for local content and for pages
// of https://app.test.example.
inline ShellContext make_context(const std::vector<std::string>& allowed_keys) {
  ShellContext context;
  context.config.identifier = "example.talvion.test";
  context.config.product_name = "Talvion";
  context.package.name = "Talvion";
  context.package.version = *base::parse_version("0.1.0");
  auto label = std::make_shared<const base::LabelPattern>(*base::compile_label_pattern("main"));
  auto remote = *url::parse_url_pattern("https://app.test.example/*");
  AccessRules rules;
  for (const std::string& key : allowed_keys) {
    rules.allowed[key] = {AccessGrant{LocalOrigin{}, {label}, {}, std::nullopt},
                          AccessGrant{RemoteOrigin{remote}, {label}, {}, std::nullopt}};
  }
  context.access_authority = std::make_unique<AccessAuthority>(PermissionCatalog{}, rules);
  context.page_api_scripts = page_api_scripts();
  return context;
}

inline url::Url address(std::string_view text) { return *url::parse_url(text); }

// Builds a window labelled `label` on the dashboard address.
inline std::expected<ShellWindow, ApplicationError> open_window(const ApplicationHandle& app,
                                                                std::string label) {
  WindowSettings settings = new_window_settings(app, std::move(label), address(DASHBOARD));
  settings.content_size = {1280, 800};
  settings.min_content_size = {180, 260};
  return build_window(std::move(settings));
}

// run_application on its own thread, on a fresh headless backend whose end
// of process is recorded instead of carried out.
class HeadlessApp {
 public:
  HeadlessApp() : backend_(install_headless_backend()) { backend_->record_exit_instead(true); }
  ~HeadlessApp() {
    if (thread_.joinable()) {
      // Close whatever is left so that the loop ends.
      for (const auto& w : backend_->windows()) backend_->raise_destroyed(w.label);
      thread_.join();
    }
  }

  // Starts the application; the start-up hook opens the windows in `labels`.
  void start(ApplicationBuilder builder, ShellContext context,
             std::vector<std::string> labels = {"main"}) {
    set_startup_hook(
        builder, [this, labels](RunningApplication& running) -> std::expected<void, std::string> {
          app_ = running.handle();
          for (const std::string& label : labels) {
            if (auto built = open_window(*app_, label); !built)
              return std::unexpected(built.error().display_text());
          }
          return {};
        });
    run(std::move(builder), std::move(context));
    ASSERT_TRUE(backend_->wait_until_started());
    backend_->sync();
  }

  void run(ApplicationBuilder builder, ShellContext context) {
    thread_ = std::thread([this, b = std::move(builder), c = std::move(context)]() mutable {
      main_thread_ = std::this_thread::get_id();
      result_.emplace(run_application(std::move(b), std::move(c)));
    });
  }

  // Waits until run_application has returned.
  const std::expected<void, ApplicationError>& finish() {
    if (thread_.joinable()) thread_.join();
    return *result_;
  }

  HeadlessBackend& backend() { return *backend_; }
  const ApplicationHandle& app() { return *app_; }
  std::thread::id main_thread() const { return main_thread_; }

  PageReply call(std::string_view label, std::string_view page, std::string_view key,
                 JsonValue args = JsonValue::object()) {
    auto reply = backend_->play_page_call(label, page, key, std::move(args));
    EXPECT_TRUE(reply.has_value()) << key << " got no answer";
    return reply.value_or(PageReply{false, "no answer"});
  }

 private:
  std::shared_ptr<HeadlessBackend> backend_;
  std::thread thread_;
  std::thread::id main_thread_;
  std::optional<ApplicationHandle> app_;
  std::optional<std::expected<void, ApplicationError>> result_;
};

}  // namespace talvion::platform::testing
