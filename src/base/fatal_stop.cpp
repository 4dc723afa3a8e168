#include "base/fatal_stop.h"

#include <execinfo.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/env.h"
#include "base/file_write.h"
#include "base/thread.h"
#include "base/thread_stop.h"

namespace talvion::base {
namespace {

// One report at a time; a stop that ends the process keeps it to the end,
// so no later report starts after the process has begun to end.
std::mutex g_report_lock;
bool g_first_stop = true;

bool backtrace_wanted() {
  const auto value = read_environment_variable("TALVION_BACKTRACE");
  return value && !value->empty() && *value != "0";
}

}  // namespace

std::string fatal_stop_report(std::string_view thread_name, long thread_id,
                              std::string_view message, std::string_view error_debug_form,
                              const std::source_location& where, bool with_backtrace_note) {
  std::string report;
  report += "\nthread '";
  report += thread_name;
  report += "' (" + std::to_string(thread_id) + ") panicked at ";
  report += where.file_name();
  report += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + ":\n";
  report += message;
  report += ": ";
  report += error_debug_form;
  report += '\n';
  if (with_backtrace_note) {
    report += "note: run with `TALVION_BACKTRACE=1` environment variable to display a backtrace\n";
  }
  return report;
}

void stop_with_message(std::string_view message, std::string_view error_debug_form,
                       std::source_location where) {
  const std::string name = current_thread_name();
  const long tid = static_cast<long>(gettid());
  const bool backtrace = backtrace_wanted();
  std::unique_lock lock(g_report_lock);
  const bool first = g_first_stop;
  g_first_stop = false;
  std::fflush(stderr);
  // A failed write means standard error is gone: the report is lost, the
  // status stays.
  (void)write_all(STDERR_FILENO, fatal_stop_report(name, tid, message, error_debug_form, where,
                                                   first && !backtrace));
  if (backtrace) {
    (void)write_all(STDERR_FILENO, "stack backtrace:\n");
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  }
  if (detail::current_thread_stops_alone()) {
    lock.unlock();
    throw detail::ThreadStop{};
  }
  // Lines already written to standard output are not lost.
  std::fflush(stdout);
  std::_Exit(FATAL_STOP_EXIT_CODE);
}

}  // namespace talvion::base
