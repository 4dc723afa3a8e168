// The percent-encode sets and percent-decoding of the URL Standard.
#include <string>
#include <string_view>

#include "base/char_types.h"
#include "url/url.h"
#include "url/url_record.h"

namespace talvion::url {
// Bytes in the set become "%" and two uppercase hex digits taken from the high and low nibble, so
// 0x20 gives "%20" and 0xC3 gives "%C3"; every other byte is appended unchanged.
void append_percent_encoded(std::string& out, unsigned char c, PercentEncodeSet set) {
  if (in_percent_encode_set(c, set)) {
    const char escaped[3] = {'%', base::UPPER_HEX_DIGITS[c >> 4], base::UPPER_HEX_DIGITS[c & 0xF]};
    out.append(escaped, 3);
  } else {
    out += static_cast<char>(c);
  }
}

// Copies each run of bytes the table leaves alone with one append and stops only at a byte it
// contains; `run` moves past each escaped byte, so the last append writes the tail.
void append_percent_encoded(std::string& out, std::string_view input, PercentEncodeSet set) {
  const PercentEncodeTable& table = percent_encode_table(set);
  std::size_t run = 0;  // start of the bytes not yet written
  for (std::size_t i = 0; i < input.size(); ++i) {
    auto c = static_cast<unsigned char>(input[i]);
    if (!table.contains[c]) continue;
    out.append(input.data() + run, i - run);
    append_percent_encoded(out, c, set);
    run = i + 1;
  }
  out.append(input.data() + run, input.size() - run);
}

std::string percent_encode(std::string_view input, PercentEncodeSet set) {
  std::string out;
  out.reserve(input.size());
  append_percent_encoded(out, input, set);
  return out;
}

std::string component_percent_encode(std::string_view input) {
  return percent_encode(input, PercentEncodeSet::Component);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Both hex digits must lie inside the input; a "%" at the end, or one followed by a non-hex
    // byte as in "%g1", falls through and is copied literally.
    if (input[i] == '%' && i + 2 < input.size()) {
      int hi = base::hex_digit_value(input[i + 1]);
      int lo = base::hex_digit_value(input[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Skips the two digits; with the loop's own increment, "%41" yields "A" and moves `i` from
        // 0 to 3.
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace talvion::url
