#include "base/base64.h"

#include <array>
#include <cstddef>

namespace talvion::base {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t PAD = '=';
constexpr std::uint8_t INVALID = 0xFF;

constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(INVALID);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    table[static_cast<std::uint8_t>(ALPHABET[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr std::array<std::uint8_t, 256> DECODE = make_decode_table();

std::unexpected<std::string> invalid_symbol(std::uint8_t byte, std::size_t offset) {
  return std::unexpected("Invalid symbol " + std::to_string(byte) + ", offset " +
                         std::to_string(offset) + ".");
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) |
                            std::uint32_t{bytes[i + 2]};
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += ALPHABET[(v >> 18) & 63];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string encode_base64(std::string_view bytes) {
  return encode_base64(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The text is read as whole groups of four symbols and a last group that
// may hold padding. Faults are reported in the order of the text, except
// that a stray byte after the last whole group (typically a line end) is
// named first, since it is the likeliest mistake.
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_strict(std::string_view text) {
  const auto* in = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::vector<std::uint8_t> out;
  if (n == 0) return out;
  out.reserve(n / 4 * 3);

  const std::size_t rem = n % 4;
  if (rem == 1 && in[n - 1] != PAD && DECODE[in[n - 1]] == INVALID) {
    return invalid_symbol(in[n - 1], n - 1);
  }
  // The last group, complete or not, is decoded apart because of padding.
  const std::size_t body = rem == 0 ? n - 4 : n - rem;
  for (std::size_t i = 0; i < body; i += 4) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::uint8_t d = DECODE[in[i + k]];
      if (d == INVALID) return invalid_symbol(in[i + k], i + k);
      v = (v << 6) | d;
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }

  std::array<std::uint8_t, 4> morsels{};
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  std::uint8_t last_symbol = 0;
  for (std::size_t i = body; i < n; ++i) {
    const std::uint8_t b = in[i];
    if (b == PAD) {
      // Padding stands only after two or three symbols of the last group.
      if (i - body < 2) return invalid_symbol(b, i);
      if (pads == 0) first_pad = i;
      ++pads;
      continue;
    }
    if (pads > 0) return invalid_symbol(PAD, first_pad);
    const std::uint8_t d = DECODE[b];
    if (d == INVALID) return invalid_symbol(b, i);
    morsels[symbols++] = d;
    last_symbol = b;
  }
  if (symbols < 2)
    return std::unexpected("Invalid input length: " + std::to_string(body + symbols));
  if ((symbols + pads) % 4 != 0) return std::unexpected(std::string("Invalid padding"));

  const std::uint32_t v = (std::uint32_t{morsels[0]} << 18) | (std::uint32_t{morsels[1]} << 12) |
                          (std::uint32_t{morsels[2]} << 6) | std::uint32_t{morsels[3]};
  const std::size_t bytes = symbols * 6 / 8;
  // Bits that the last symbol carries beyond the decoded bytes must be zero.
  const std::uint32_t unused = (std::uint32_t{1} << (24 - bytes * 8)) - 1;
  if ((v & unused) != 0) {
    return std::unexpected("Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
                           std::to_string(body + symbols - 1) + ".");
  }
  for (std::size_t k = 0; k < bytes; ++k) {
    out.push_back(static_cast<std::uint8_t>(v >> (16 - 8 * k)));
  }
  return out;
}

}  // namespace talvion::base
