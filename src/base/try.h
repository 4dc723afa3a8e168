// Passing the error of an std::expected up in one line.
//
//   const HttpClient client = TRY_WITH(HttpClient::make(options), http_update_error);
//   TRY(extract_archive(data, folder));
//
// TRY(expression): on failure the enclosing function returns
// std::unexpected(error); otherwise TRY yields the value (nothing for
// std::expected<void, E>). The enclosing function must return an
// std::expected whose error type the expression's error converts to.
// TRY_WITH(expression, map_error): the same, returning
// std::unexpected(map_error(error)): for another layer's error.
//
// The expression is evaluated once. GNU statement expressions, as GCC and
// Clang both take.
#pragma once

#include <expected>
#include <functional>
#include <utility>

#define TRY_WITH(expression, map_error)                                                           \
  __extension__({                                                                                 \
    auto&& talvion_try_result_ = (expression);                                                    \
    if (!talvion_try_result_) {                                                                   \
      return std::unexpected(                                                                     \
          (map_error)(std::forward<decltype(talvion_try_result_)>(talvion_try_result_).error())); \
    }                                                                                             \
    std::forward<decltype(talvion_try_result_)>(talvion_try_result_).value();                     \
  })

#define TRY(expression) TRY_WITH(expression, std::identity{})
