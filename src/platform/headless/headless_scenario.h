// The headless backend's scenario runner: reads a file of commands (see
// headless_backend.h) and carries them out one by one.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

namespace talvion::platform {

class HeadlessBackend;

// Runs every line of the file at `path`; lines print to stdout, complaints
// to stderr.
void run_headless_scenario(HeadlessBackend& backend, const std::string& path);

// Runs one line; gives false when it does not parse.
bool run_headless_scenario_line(HeadlessBackend& backend, std::string_view line, std::ostream& out);

}  // namespace talvion::platform
