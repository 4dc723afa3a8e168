// JSON reading that refuses what a lenient reader would let through: a
// member given twice in one object (unless the later one is to replace the
// earlier), text after the value, and nesting deeper than a limit. Integers
// stay exact (int64/uint64); floats stay floats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace talvion::base {

struct JsonReadError {
  enum class Kind : std::uint8_t {
    Syntax,              // not JSON (also: ill-formed UTF-8, empty text)
    DuplicateKey,        // an object holds the same member name twice
    TrailingCharacters,  // something other than white space after the value
    DepthLimit,          // arrays and objects nested deeper than the limit
    ValueLimit,          // more values (members, elements, containers) than the limit
  };
  Kind kind = Kind::Syntax;
  std::string key;         // DuplicateKey: the repeated name
  std::size_t line = 0;    // 1-based, where reading stopped
  std::size_t column = 0;  // 1-based byte column on that line
  std::string message;     // what is wrong, without the place

  // "<message> at line <line> column <column>"
  std::string display_text() const;
};

inline constexpr std::size_t JSON_DEPTH_LIMIT = 128;
// No bound on the number of values.
inline constexpr std::size_t JSON_NO_VALUE_LIMIT = SIZE_MAX;

// What a member name that an object already holds means.
enum class RepeatedMember : std::uint8_t {
  Refused,    // a DuplicateKey error
  LaterWins,  // the later member replaces the earlier one, at any depth
};

// Objects as byte-ordered maps. Reading stops at the value past
// `value_limit` (each scalar, array and object counts as one).
std::expected<nlohmann::json, JsonReadError> read_json_strict(
    std::string_view text, std::size_t depth_limit = JSON_DEPTH_LIMIT,
    RepeatedMember repeated = RepeatedMember::Refused,
    std::size_t value_limit = JSON_NO_VALUE_LIMIT);
// Objects in the order of the text.
std::expected<nlohmann::ordered_json, JsonReadError> read_ordered_json_strict(
    std::string_view text, std::size_t depth_limit = JSON_DEPTH_LIMIT);

}  // namespace talvion::base
