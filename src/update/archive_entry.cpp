#include "update/archive_entry.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/char_types.h"
#include "update/report_text.h"

namespace talvion::update {
namespace {

// The ZIP format's records, as far as the names need them.
constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::uint32_t DIRECTORY_RECORD_SIGNATURE = 0x02014b50;
constexpr std::size_t DIRECTORY_RECORD_SIZE = 46;
// An archive of more than 65,535 entries, or one whose directory lies past
// 4 GiB, keeps the true count and offset in a ZIP64 end record, found
// through the locator right before the classic end record.
constexpr std::uint32_t ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr std::size_t ZIP64_LOCATOR_SIZE = 20;
constexpr std::uint32_t ZIP64_END_RECORD_SIGNATURE = 0x06064b50;
constexpr std::size_t ZIP64_END_RECORD_SIZE = 56;
constexpr std::uint64_t ZIP64_COUNT_MARK = 0xFFFF;
constexpr std::uint64_t ZIP64_OFFSET_MARK = 0xFFFFFFFF;

std::uint64_t read_le(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | data[at + i - 1];
  return value;
}

// Where the central directory's records lie, as the end records say.
struct DirectorySpan {
  std::uint64_t entries = 0;
  std::uint64_t offset = 0;
  std::size_t end = 0;  // where the records must end: the first end record
};

// The directory's place from the classic end record at `end`, or from the
// ZIP64 end record when the classic one holds its marks and a locator
// precedes it (65,535 entries exactly need none); none when the locator
// points at no ZIP64 end record.
std::optional<DirectorySpan> directory_span(std::span<const std::uint8_t> archive,
                                            std::size_t end) {
  DirectorySpan span{read_le(archive, end + 10, 2), read_le(archive, end + 16, 4), end};
  if (span.entries != ZIP64_COUNT_MARK && span.offset != ZIP64_OFFSET_MARK) return span;
  if (end < ZIP64_LOCATOR_SIZE) return span;
  const std::size_t locator = end - ZIP64_LOCATOR_SIZE;
  if (read_le(archive, locator, 4) != ZIP64_LOCATOR_SIGNATURE) return span;
  const std::uint64_t record = read_le(archive, locator + 8, 8);
  if (record > locator || locator - record < ZIP64_END_RECORD_SIZE ||
      read_le(archive, record, 4) != ZIP64_END_RECORD_SIGNATURE) {
    return std::nullopt;
  }
  span.entries = read_le(archive, record + 32, 8);
  span.offset = read_le(archive, record + 48, 8);
  span.end = static_cast<std::size_t>(record);
  return span;
}

std::string refused(std::string_view reason, std::string_view name) {
  return "invalid Zip archive: " + std::string(reason) + ": " +
         escape_control_characters(lossy_utf8(name));
}

}  // namespace

std::expected<ArchiveEntryPlace, std::string> archive_entry_place(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(refused("entry name holds a NUL byte", name));
  }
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

std::optional<std::vector<std::string>> raw_archive_entry_names(
    std::span<const std::uint8_t> archive, std::size_t count, std::size_t comment_size) {
  // Only the archive comment follows the end record. A comment may hold the
  // bytes of another end record; the comment's size tells the true one.
  if (archive.size() < END_RECORD_SIZE || archive.size() - END_RECORD_SIZE < comment_size) {
    return std::nullopt;
  }
  const std::size_t end = archive.size() - END_RECORD_SIZE - comment_size;
  if (read_le(archive, end, 4) != END_RECORD_SIGNATURE ||
      read_le(archive, end + 20, 2) != comment_size) {
    return std::nullopt;
  }
  const auto span = directory_span(archive, end);
  if (!span || span->offset > span->end) return std::nullopt;
  // A classic end record's count is the true one modulo 65,536 when a
  // writer without ZIP64 records wrote more entries.
  const bool classic = span->end == end;
  if (classic ? span->entries != count % 0x10000 : span->entries != count) return std::nullopt;
  const std::size_t limit = span->end;
  std::vector<std::string> names;
  auto at = static_cast<std::size_t>(span->offset);
  for (std::size_t i = 0; i < count; ++i) {
    if (limit - at < DIRECTORY_RECORD_SIZE ||
        read_le(archive, at, 4) != DIRECTORY_RECORD_SIGNATURE) {
      return std::nullopt;
    }
    const std::size_t name_size = read_le(archive, at + 28, 2);
    const std::size_t record_size = DIRECTORY_RECORD_SIZE + name_size +
                                    read_le(archive, at + 30, 2) + read_le(archive, at + 32, 2);
    if (limit - at < record_size) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(archive.data() + at + DIRECTORY_RECORD_SIZE);
    names.emplace_back(name, name_size);
    at += record_size;
  }
  return names;
}

std::expected<std::vector<std::string>, std::string> checked_archive_entry_names(
    std::span<const std::uint8_t> archive, std::size_t comment_size,
    std::span<const std::string_view> library_names) {
  auto names = raw_archive_entry_names(archive, library_names.size(), comment_size);
  if (!names) {
    return std::unexpected(
        std::string("invalid Zip archive: entry names cannot be read from the central directory"));
  }
  for (std::size_t i = 0; i < names->size(); ++i) {
    // The library shows a NUL byte as a blank, or ends the name there.
    const std::string_view name = (*names)[i];
    const std::size_t shown = std::min(name.find('\0'), name.size());
    const std::string_view library = library_names[i];
    if (name.substr(0, shown) != library.substr(0, shown) ||
        (shown == name.size() && library.size() != name.size())) {
      return std::unexpected(refused("entry name reads two ways", name));
    }
  }
  return std::move(*names);
}

}  // namespace talvion::update
