// The test variant of the program: the real shell_main on the in-memory
// backend, so that start-up, its failures and the update lines can be tested
// as whole processes without a display. Two variables of this variant only
// reach the failure paths of start-up:
//   TALVION_TEST_CONTEXT_VERSION  the package version text the context is
//                                 built from (a bad one fails the build);
//   TALVION_TEST_CONTEXT_STACK    the context thread's stack size in bytes
//                                 (an impossible one fails the thread).
// Two more let the update road run to its end against a test server:
//   TALVION_TEST_UPDATER_PUBKEY   the updater's public-key text, so that a
//                                 test can sign the packages it serves;
//   TALVION_TEST_INSTALLER_RECORD a file that receives the installer's start
//                                 (the program, then each argument, one per
//                                 line) in place of the start itself.
#include <cstdlib>
#include <fstream>
#include <string>

#include "context/shell_context.h"
#include "main/shell_main.h"
#include "platform/headless/headless_backend.h"
#include "platform/installer_launcher.h"

int main() {
  talvion::platform::install_headless_backend();

  talvion::main::ContextBuild build = talvion::main::default_context_build();
  const char* version = std::getenv("TALVION_TEST_CONTEXT_VERSION");
  const char* pubkey = std::getenv("TALVION_TEST_UPDATER_PUBKEY");
  if (version != nullptr || pubkey != nullptr) {
    static std::string version_text, pubkey_text;
    version_text = version != nullptr ? version : "";
    pubkey_text = pubkey != nullptr ? pubkey : "";
    build.build = [](talvion::context::EmbeddedPagesRecord pages) {
      talvion::context::ContextSettings settings = talvion::context::compiled_settings();
      if (std::getenv("TALVION_TEST_CONTEXT_VERSION") != nullptr) settings.version = version_text;
      if (std::getenv("TALVION_TEST_UPDATER_PUBKEY") != nullptr) {
        settings.updater_pubkey = pubkey_text;
      }
      return talvion::context::build_shell_context(std::move(pages), settings);
    };
  }
  if (const char* record = std::getenv("TALVION_TEST_INSTALLER_RECORD")) {
    static std::string record_path;
    record_path = record;
    talvion::platform::set_installer_launcher(
        [](const std::filesystem::path& program,
           const std::vector<std::string>& arguments) -> std::expected<void, std::string> {
          std::ofstream out(record_path, std::ios::app);
          out << program.string() << "\n";
          for (const auto& argument : arguments) out << argument << "\n";
          return {};
        });
  }
  if (const char* stack = std::getenv("TALVION_TEST_CONTEXT_STACK")) {
    build.stack_size = std::strtoull(stack, nullptr, 10);
  }
  talvion::main::shell_main(std::move(build));
  return 0;
}
