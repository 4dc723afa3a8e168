/*
 * Runs a headless scenario script. run_headless_scenario reads the file line by line, and
 * run_headless_scenario_line turns each line into one call on the backend's test controls. A sync
 * after each line keeps the steps in step with the event loop. Words are split on blanks and tabs,
 * and each number must fill its whole word.
 */
#include "platform/headless/headless_scenario.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/headless/headless_backend.h"

namespace talvion::platform {

namespace {

// Splits off the first `count` blank-separated words; the rest of the line
// (trimmed at its start) is the last element.
std::vector<std::string_view> split(std::string_view line, std::size_t count) {
  // Example: split("move main 10 20", 2) gives "move", "main" and "10 20"; when count exceeds the
  // number of words, each word stands alone and there is no remainder.
  std::vector<std::string_view> words;
  auto skip = [&] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip();
  while (!line.empty() && words.size() < count) {
    std::size_t end = line.find_first_of(" \t");
    words.push_back(line.substr(0, end));
    line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    skip();
  }
  if (!line.empty()) words.push_back(line);
  return words;
}

template <class T>
bool number(std::string_view text, T& out) {
  // Accepts only a number that spans the whole text: "12" passes, while "12px", an empty text or
  // an out-of-range value fail.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_monitor(std::string_view text, Monitor& monitor) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // For the last part comma is npos, so substr takes the rest; "0,0,1920,1080,1.5" gives five
    // parts, while four or six make the monitor bad.
    parts.push_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() != 5) return false;
  return number(parts[0], monitor.position.x) && number(parts[1], monitor.position.y) &&
         number(parts[2], monitor.size.width) && number(parts[3], monitor.size.height) &&
         number(parts[4], monitor.scale_factor);
}

}  // namespace

bool run_headless_scenario_line(HeadlessBackend& backend, std::string_view line,
                                std::ostream& out) {
  // At most 64 words, then one remainder; call splits the line again below, because its JSON may
  // hold blanks.
  std::vector<std::string_view> w = split(line, 64);
  // A blank line gives no words and counts as done, as does a comment.
  if (w.empty() || w[0].starts_with("#")) return true;
  const std::string_view command = w[0];
  if (command == "wait" && w.size() == 2) {
    unsigned ms = 0;
    if (!number(w[1], ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
  }
  // Whether the label matched is ignored, so an unknown window does not make a bad line.
  if (command == "close" && w.size() == 2) return backend.raise_close_attempt(w[1]), true;
  if (command == "destroy" && w.size() == 2) return backend.raise_destroyed(w[1]), true;
  if ((command == "resize" || command == "move") && w.size() == 4) {
    if (command == "resize") {
      PhysicalSize size;
      if (!number(w[2], size.width) || !number(w[3], size.height)) return false;
      return backend.raise_resize(w[1], size), true;
    }
    PhysicalPosition position;
    if (!number(w[2], position.x) || !number(w[3], position.y)) return false;
    return backend.raise_move(w[1], position), true;
  }
  if ((command == "minimize" || command == "maximize") && w.size() == 3) {
    // Only the exact texts 0 and 1 are accepted.
    if (w[2] != "0" && w[2] != "1") return false;
    bool on = w[2] == "1";
    if (command == "minimize")
      backend.set_minimized(w[1], on);
    else
      backend.set_maximized(w[1], on);
    return true;
  }
  if (command == "monitors" && w.size() >= 2) {
    std::vector<Monitor> monitors;
    for (std::size_t i = 1; i < w.size(); ++i) {
      Monitor monitor;
      // Names follow list order: the first monitor is headless-0, the second headless-1.
      monitor.name = "headless-" + std::to_string(i - 1);
      if (!parse_monitor(w[i], monitor)) return false;
      monitors.push_back(monitor);
    }
    backend.set_monitors(std::move(monitors));
    return true;
  }
  if (command == "call") {
    // Example: "call main local k {\"a\": 1}" gives five parts, the last being the whole JSON
    // text.
    std::vector<std::string_view> c = split(line, 4);
    if (c.size() != 5) return false;
    JsonValue args = JsonValue::parse(c[4], nullptr, false);
    // A text that does not parse yields a discarded value, and the line counts as bad.
    if (args.is_discarded()) return false;
    auto reply = backend.play_page_call(c[1], c[2], c[3], std::move(args));
    if (!reply)
      out << "reply: none\n";
    else
      out << "reply: " << (reply->ok ? "ok " : "error ") << reply->value.dump() << "\n";
    out.flush();
    return true;
  }
  if (command == "windows" && w.size() == 1) {
    // Lets events still queued, such as those windows post, land before the list is read.
    backend.sync();
    for (const HeadlessWindowInfo& info : backend.windows()) {
      out << "window: " << info.label << " " << info.content_size.width << "x"
          << info.content_size.height << " " << info.outer_position.x << ","
          << info.outer_position.y << "\n";
    }
    out.flush();
    return true;
  }
  return false;
}

void run_headless_scenario(HeadlessBackend& backend, const std::string& path) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "scenario: cannot read " << path << "\n";
    return;
  }
  std::string line;
  while (std::getline(file, line)) {
    // Drops a trailing carriage return, so files with CRLF endings parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!run_headless_scenario_line(backend, line, std::cout)) {
      std::cerr << "scenario: bad line: " << line << "\n";
    }
    // Each line, including work it queued, finishes on the loop before the next line starts.
    backend.sync();
  }
}

}  // namespace talvion::platform
