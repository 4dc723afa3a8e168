#include "update/archive_entry.h"

#include <set>
#include <utility>

#include "base/char_types.h"
#include "update/report_text.h"

namespace talvion::update {
namespace {

std::string refused(std::string_view reason, std::string_view name) {
  return "invalid Zip archive: " + std::string(reason) + ": " +
         escape_control_characters(lossy_utf8(name));
}

}  // namespace

std::expected<ArchiveEntryPlace, std::string> archive_entry_place(std::string_view name) {
  const auto leaves = [name] {
    return std::unexpected(refused("entry name leaves the extraction folder", name));
  };
  if (name.empty() || name.front() == '/' || name.front() == '\\') return leaves();
  if (name.size() >= 2 && name[1] == ':' && base::is_ascii_alpha(name[0])) {
    return leaves();
  }
  ArchiveEntryPlace place;
  place.is_directory = name.back() == '/' || name.back() == '\\';
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part == "..") return leaves();
    if (!part.empty() && part != ".") place.relative /= std::string(part);
    start = end + 1;
  }
  return place;
}

std::expected<std::vector<ArchiveEntryPlace>, std::string> archive_entry_places(
    std::span<const std::string_view> names) {
  std::vector<ArchiveEntryPlace> places;
  std::set<std::filesystem::path> taken;
  // The paths of the files, and of the folders the entries make or lie in.
  std::set<std::filesystem::path> files;
  std::set<std::filesystem::path> folders;
  for (const std::string_view name : names) {
    auto place = archive_entry_place(name);
    if (!place) return std::unexpected(std::move(place.error()));
    // "setup.exe" and "./setup.exe" (or "a/b" and "a\b") are one file on
    // disk: the later would replace the earlier's bytes unseen.
    if (!taken.insert(place->relative).second) {
      return std::unexpected(refused("two entries name one path", name));
    }
    // "a" and "a/b": the second cannot be written once the first is, in
    // either order; found here, before anything is written.
    bool clash = false;
    if (!place->is_directory) {
      clash = folders.contains(place->relative);
      files.insert(place->relative);
    }
    std::filesystem::path folder =
        place->is_directory ? place->relative : place->relative.parent_path();
    for (; !folder.empty(); folder = folder.parent_path()) {
      clash = clash || files.contains(folder);
      if (!folders.insert(folder).second) break;
    }
    if (clash) return std::unexpected(refused("one path is both a file and a folder", name));
    places.push_back(std::move(*place));
  }
  return places;
}

}  // namespace talvion::update
