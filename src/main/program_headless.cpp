// The test variant of the program: the real shell_main on the in-memory
// backend, so that start-up, its failures and the update lines can be tested
// as whole processes without a display. Two variables of this variant only
// reach the failure paths of start-up:
//   TALVION_TEST_CONTEXT_VERSION  the package version text the context is
//                                 built from (a bad one fails the build);
//   TALVION_TEST_CONTEXT_STACK    the context thread's stack size in bytes
//                                 (an impossible one fails the thread).
#include <cstdlib>
#include <string>

#include "context/shell_context.h"
#include "main/shell_main.h"
#include "platform/headless/headless_backend.h"

int main() {
  talvion::platform::install_headless_backend();

  talvion::main::ContextBuild build = talvion::main::default_context_build();
  if (const char* version = std::getenv("TALVION_TEST_CONTEXT_VERSION")) {
    static std::string version_text;
    version_text = version;
    build.build = [](talvion::context::EmbeddedPagesRecord pages) {
      talvion::context::ContextSettings settings = talvion::context::compiled_settings();
      settings.version = version_text;
      return talvion::context::build_shell_context(std::move(pages), settings);
    };
  }
  if (const char* stack = std::getenv("TALVION_TEST_CONTEXT_STACK")) {
    build.stack_size = std::strtoull(stack, nullptr, 10);
  }
  talvion::main::shell_main(std::move(build));
  return 0;
}
