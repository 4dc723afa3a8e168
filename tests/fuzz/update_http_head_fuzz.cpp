// Any bytes, taken as the head and trailer lines of one transfer (split
// after each line feed, and sent again and again so that the byte bound is
// reached too), must not crash, and the bounds must hold: every line is
// taken until the lines so far pass a bound, and none from there on. A
// field kept has a name without a colon and no blanks around its parts,
// and no field is kept after the final head.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/http_client.h"

namespace {

bool has_outer_blank(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  return !text.empty() && (blank(text.front()) || blank(text.back()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using talvion::update::MAX_RESPONSE_HEAD_BYTES;
  using talvion::update::MAX_RESPONSE_HEAD_LINES;
  using Line = talvion::update::ResponseHeadLines::Line;
  if (size == 0) return 0;
  // The first byte: how often the rest is sent, and after which line the
  // final head ends.
  const std::size_t rounds = 1 + data[0] % 32;
  const std::size_t final_after = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (text.empty()) return 0;

  talvion::update::ResponseHeadLines lines;
  std::size_t count = 0;
  std::size_t bytes = 0;
  std::size_t fields_at_final = 0;
  bool final_done = false;
  for (std::size_t round = 0; round < rounds; ++round) {
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::size_t length = end == std::string_view::npos ? rest.size() : end + 1;
      const std::string_view line = rest.substr(0, length);
      rest.remove_prefix(length);
      ++count;
      bytes += length;
      const Line kind = lines.take(line);
      const bool past = count > MAX_RESPONSE_HEAD_LINES || bytes > MAX_RESPONSE_HEAD_BYTES;
      if ((kind == Line::OverBound) != past) std::abort();
      if (final_done && (kind == Line::Field || kind == Line::StatusLine)) std::abort();
      if (final_done && lines.fields().size() != fields_at_final) std::abort();
      if (count == final_after) {
        lines.end_final_head();
        final_done = true;
        fields_at_final = lines.fields().size();
      }
    }
  }
  if (lines.fields().size() > count) std::abort();
  for (const auto& field : lines.fields()) {
    if (field.name.find(':') != std::string::npos) std::abort();
    if (has_outer_blank(field.name) || has_outer_blank(field.value)) std::abort();
  }
  return 0;
}
