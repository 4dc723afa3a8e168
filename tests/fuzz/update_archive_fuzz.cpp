// Any ZIP entry name, list of names and Content-Length value must not
// crash: a name that is taken lands below the folder, a refused one gives a
// one-line text, names that are taken together put no file where another
// entry needs a folder, and a length that counts is exactly its decimal
// digits.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "update/archive_entry.h"
#include "update/http_client.h"
#include "update/report_text.h"

namespace {

bool has_control_character(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return true;
  }
  return false;
}

void check_entry_name(std::string_view name) {
  using namespace talvion::update;
  auto place = archive_entry_place(name);
  if (!place) {
    if (!place.error().starts_with("invalid Zip archive: ")) std::abort();
    if (has_control_character(place.error())) std::abort();
    return;
  }
  if (place->relative.is_absolute() || place->relative.has_root_name()) std::abort();
  for (const auto& part : place->relative) {
    if (part == ".." || part == "." || part.empty()) std::abort();
  }
}

// The bytes as entry names, one per line.
void check_entry_names(std::string_view text) {
  std::vector<std::string_view> names;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  auto places = talvion::update::archive_entry_places(names);
  if (!places) {
    if (!places.error().starts_with("invalid Zip archive: ")) std::abort();
    return;
  }
  std::set<std::filesystem::path> files;
  for (const auto& place : *places) {
    if (!place.is_directory && !files.insert(place.relative).second) std::abort();
  }
  for (const auto& place : *places) {
    auto folder = place.is_directory ? place.relative : place.relative.parent_path();
    for (; !folder.empty(); folder = folder.parent_path()) {
      if (files.contains(folder)) std::abort();
    }
  }
}

void check_content_length(std::string_view text) {
  auto length = talvion::update::parse_content_length(text);
  if (!length) return;
  std::string_view digits = text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  if (std::to_string(*length) != digits) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_entry_name(text);
  check_entry_names(text);
  check_content_length(text);
  if (has_control_character(
          talvion::update::escape_control_characters(talvion::update::lossy_utf8(text)))) {
    std::abort();
  }
  return 0;
}
