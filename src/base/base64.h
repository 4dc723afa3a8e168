// Base64 of RFC 4648 with the standard alphabet, strict: "=" padding
// required and canonical, no white space.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::base {

// Padded standard base64 of the bytes.
std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);

// The decoded bytes, or one of the texts
//   "Invalid symbol <byte>, offset <n>."        a byte outside the alphabet,
//                                               or a misplaced "="
//   "Invalid input length: <n>"                 a final group of one symbol
//   "Invalid last symbol <byte>, offset <n>."   unused bits set in the last symbol
//   "Invalid padding"                           padding missing or too short
// with <byte> the byte's decimal value and <n> its zero-based offset.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text);

}  // namespace talvion::base
