// Reads a conformance data file as JSON.
#pragma once

#include <istream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

// JSON text may escape lone surrogates ("\\ud800"), which a URL parser sees
// as U+FFFD (as a browser converts such strings); the JSON reader refuses them.
inline std::string replace_lone_surrogates(std::string text) {
  auto unit_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    return std::stoi(text.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    int unit = unit_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      int next = unit_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out += text.substr(i, 12);
        i += 11;
      } else {
        out += "\\ufffd";
        i += 5;
      }
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\ufffd";
      i += 5;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The file's JSON, or a discarded value when it is no JSON.
inline nlohmann::json read_wpt_json(std::istream& in) {
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(replace_lone_surrogates(std::move(text)), nullptr, false);
}
