// Between the fatal stop and named threads: how a stop ends only its thread.
#pragma once

namespace talvion::base::detail {

// Thrown by the fatal stop on a thread of spawn_named_thread, caught where
// that thread starts; it is no error type and carries nothing.
struct ThreadStop {};

// True on a thread started by spawn_named_thread.
bool current_thread_stops_alone();

}  // namespace talvion::base::detail
