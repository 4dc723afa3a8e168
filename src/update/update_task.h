// The update task: the endpoint override from TALVION_UPDATE_ENDPOINT, one
// update check, one line that tells the outcome, and, unless it runs dry,
// the download and installation of an offered version.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>

#include "platform/application_handle.h"
#include "update/update_error.h"

namespace talvion::update {

// Where the task's lines go; each line is written whole and flushed at once.
struct UpdateStreams {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
};

// The check and its report line. Writes the ignoring line to `err` when the
// override does not parse; returns the failure for the caller to report.
std::expected<void, UpdateError> run_update_check(const platform::ApplicationHandle& handle,
                                                  bool dry_run, const UpdateStreams& streams = {});

// run_update_check, then "update check failed: <text>" on failure.
void run_update_task(const platform::ApplicationHandle& handle, bool dry_run,
                     const UpdateStreams& streams = {});

// The task body for spawn_background_task: owns the handle clone and
// `dry_run`, and does nothing until it is run.
std::move_only_function<void()> update_task(platform::ApplicationHandle handle, bool dry_run);

}  // namespace talvion::update
