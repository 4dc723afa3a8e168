#include "update/update_task.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/env.h"
#include "base/try.h"
#include "update/report_text.h"
#include "update/sigpipe_block.h"
#include "update/update_checker.h"
#include "update/update_install.h"
#include "url/url.h"

namespace talvion::update {

namespace {

// Writes one line and flushes it, so that it is out even when the process
// ends right after. Control characters from outside text (a manifest's
// signature, an archive's entry name) are escaped, so the line stays one. A reader that has gone
// away (a closed pipe) raises SIGPIPE on this thread only while it is blocked here; the write then
// just fails, and the line is lost without ending the shell.
void write_line(std::FILE* stream, std::string_view text) {
  std::string line = escape_control_characters(text);
  line += '\n';
  const SigpipeBlock block;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

std::expected<void, UpdateError> run_update_check(const platform::ApplicationHandle& handle,
                                                  bool dry_run, const UpdateStreams& streams) {
  // The override is read first, before the settings are taken.
  std::optional<url::Url> override_url;
  if (auto text = base::read_environment_variable("TALVION_UPDATE_ENDPOINT")) {
    auto parsed = url::parse_url(*text);
    text.reset();
    if (parsed) {
      override_url = std::move(*parsed);
    } else {
      write_line(streams.err, "ignoring invalid TALVION_UPDATE_ENDPOINT (" +
                                  std::string(parsed.error().display_text()) +
                                  "); using configured endpoint");
    }
  }

  UpdateCheckerSettings settings = update_checker_settings(handle);
  if (override_url) {
    settings = TRY(replace_update_endpoints(std::move(settings), {*override_url}));
  }
  const UpdateChecker checker = TRY(build_update_checker(std::move(settings)));
  const std::optional<UpdateOffer> answer = TRY(check_for_update(checker));

  if (!answer) {
    write_line(streams.out,
               "updater: up to date (" + platform::package_version(handle).to_string() + ")");
    return {};
  }
  const UpdateOffer& offer = *answer;
  if (dry_run) {
    write_line(streams.out, "updater: dry run -- update available " + offer.current_version +
                                " -> " + offer.version + " (not installing)");
    return {};
  }
  write_line(streams.out,
             "updater: installing update " + offer.current_version + " -> " + offer.version);
  // Returns only when the download, verification or installation failed;
  // on success the installer is started and the process has ended.
  return fetch_and_install_update(
      offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {});
}

void run_update_task(const platform::ApplicationHandle& handle, bool dry_run,
                     const UpdateStreams& streams) {
  auto result = run_update_check(handle, dry_run, streams);
  if (!result) write_line(streams.err, "update check failed: " + result.error().display_text());
}

std::move_only_function<void()> update_task(platform::ApplicationHandle handle, bool dry_run) {
  return [handle = std::move(handle), dry_run]() mutable {
    // The reference ends with the run, not when the task object is dropped.
    const platform::ApplicationHandle held = std::move(handle);
    run_update_task(held, dry_run);
  };
}

}  // namespace talvion::update
