// Runs work on the event loop: directly when already there, else posted and
// its answer awaited. Internal to the platform.
#pragma once

#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/backend.h"

namespace talvion::platform {

inline constexpr std::string_view LOOP_GONE_TEXT = "the event loop no longer takes requests";

template <class F>
auto call_on_loop(Backend& backend, F&& work)
    -> std::expected<std::invoke_result_t<F&>, std::string> {
  using T = std::invoke_result_t<F&>;
  if (backend.is_loop_thread()) {
    if constexpr (std::is_void_v<T>) {
      work();
      return {};
    } else {
      return work();
    }
  }
  std::promise<T> promise;
  std::future<T> answer = promise.get_future();
  bool posted =
      backend.post([work = std::forward<F>(work), promise = std::move(promise)]() mutable {
        if constexpr (std::is_void_v<T>) {
          work();
          promise.set_value();
        } else {
          promise.set_value(work());
        }
      });
  if (!posted) return std::unexpected(std::string(LOOP_GONE_TEXT));
  try {
    if constexpr (std::is_void_v<T>) {
      answer.get();
      return {};
    } else {
      return answer.get();
    }
  } catch (const std::future_error&) {
    // The loop ended and dropped the request unrun.
    return std::unexpected(std::string(LOOP_GONE_TEXT));
  }
}

}  // namespace talvion::platform
