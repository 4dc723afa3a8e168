/*
 * Makes outside text fit for one report line in two steps. lossy_utf8 replaces ill-formed UTF-8
 * with U+FFFD, and escape_control_characters rewrites each control byte as a visible escape.
 */
#include "update/report_text.h"

#include <cstdint>

#include "base/char_types.h"
#include "base/utf8.h"

namespace talvion::update {

std::string lossy_utf8(std::string_view in) {
  // Valid input is copied unchanged and skips the byte-by-byte scan.
  if (base::is_valid_utf8(in)) return std::string(in);
  std::string out;
  std::size_t i = 0;
  while (i < in.size()) {
    const auto b = static_cast<std::uint8_t>(in[i]);
    std::size_t need = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
    if (b < 0x80) {
      out += in[i++];
      continue;
    }
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      // Narrowed second-byte ranges reject overlong forms (after E0, F0), surrogates (after ED)
      // and code points above U+10FFFF (after F4).
      lo = b == 0xE0 ? 0xA0 : 0x80;
      hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      lo = b == 0xF0 ? 0x90 : 0x80;
      hi = b == 0xF4 ? 0x8F : 0xBF;
    }
    std::size_t got = 0;
    while (got < need && i + 1 + got < in.size()) {
      const auto c = static_cast<std::uint8_t>(in[i + 1 + got]);
      if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
      ++got;
    }
    if (need > 0 && got == need) {
      out.append(in.substr(i, need + 1));
    } else {
      out += "\xEF\xBF\xBD";
    }
    // Skips the lead byte plus the accepted continuation bytes. Example: E2 82 then "A" needs 2,
    // gets 1, gives one U+FFFD, advances 2, then copies "A". Lead bytes 80 to C1 and F5 to FF need
    // 0 and are replaced alone.
    i += got + 1;
  }
  return out;
}

std::string escape_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Bytes 0x80 and above pass through untouched.
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    switch (byte) {
      case 0x00:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\x";
        out += base::LOWER_HEX_DIGITS[byte >> 4];
        out += base::LOWER_HEX_DIGITS[byte & 0xF];
        break;
    }
  }
  return out;
}

}  // namespace talvion::update
