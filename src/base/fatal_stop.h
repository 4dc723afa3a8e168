// The fatal stop: a report on standard error, then the end of the process
// with exit status 101 (or of the thread, on a thread of spawn_named_thread).
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace talvion::base {

inline constexpr int FATAL_STOP_EXIT_CODE = 101;

// Writes to standard error
//   "\nthread '<name>' (<tid>) panicked at <file>:<line>:<column>:\n"
//   "<message>: <error_debug_form>\n"
// and, at the first stop of the process only, a note on how to obtain a
// backtrace. Then, on a thread started by spawn_named_thread, ends only that
// thread (its join reports the failure); elsewhere ends the process with
// status 101. Work on such a thread must not swallow the stop with catch (...).
[[noreturn]] void stop_with_message(std::string_view message, std::string_view error_debug_form,
                                    std::source_location where = std::source_location::current());

// The message line and report text, without side effects: for tests and for
// callers that print the report themselves.
std::string fatal_stop_report(std::string_view thread_name, long thread_id,
                              std::string_view message, std::string_view error_debug_form,
                              const std::source_location& where, bool with_backtrace_note);

}  // namespace talvion::base
