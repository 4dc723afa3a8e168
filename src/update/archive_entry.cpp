#include "update/archive_entry.h"

#include "base/char_types.h"
#include "update/report_text.h"

namespace talvion::update {
namespace {

// The ZIP format's records, as far as the names need them.
constexpr std::uint32_t END_RECORD_SIGNATURE = 0x06054b50;
constexpr std::size_t END_RECORD_SIZE = 22;
constexpr std::size_t MAX_ARCHIVE_COMMENT = 0xFFFF;
constexpr std::uint32_t DIRECTORY_RECORD_SIGNATURE = 0x02014b50;
constexpr std::size_t DIRECTORY_RECORD_SIZE = 46;

std::uint32_t read_le(std::span<const std::uint8_t> data, std::size_t at, std::size_t bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes; i > 0; --i) value = (value << 8) | data[at + i - 1];
  return value;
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

std::optional<std::vector<std::string>> raw_archive_entry_names(
    std::span<const std::uint8_t> archive, std::size_t count) {
  if (archive.size() < END_RECORD_SIZE) return std::nullopt;
  // The end record is the last one; only the archive comment follows it.
  std::optional<std::size_t> end;
  const std::size_t last = archive.size() - END_RECORD_SIZE;
  const std::size_t first = last > MAX_ARCHIVE_COMMENT ? last - MAX_ARCHIVE_COMMENT : 0;
  for (std::size_t at = last + 1; at-- > first;) {
    if (read_le(archive, at, 4) == END_RECORD_SIGNATURE) {
      end = at;
      break;
    }
  }
  if (!end) return std::nullopt;
  const std::size_t entries = read_le(archive, *end + 10, 2);
  const std::size_t offset = read_le(archive, *end + 16, 4);
  if (entries != count || offset > *end) return std::nullopt;
  std::vector<std::string> names;
  std::size_t at = offset;
  for (std::size_t i = 0; i < count; ++i) {
    if (*end - at < DIRECTORY_RECORD_SIZE ||
        read_le(archive, at, 4) != DIRECTORY_RECORD_SIGNATURE) {
      return std::nullopt;
    }
    const std::size_t name_size = read_le(archive, at + 28, 2);
    const std::size_t record_size = DIRECTORY_RECORD_SIZE + name_size +
                                    read_le(archive, at + 30, 2) + read_le(archive, at + 32, 2);
    if (*end - at < record_size) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(archive.data() + at + DIRECTORY_RECORD_SIZE);
    names.emplace_back(name, name_size);
    at += record_size;
  }
  return names;
}

}  // namespace talvion::update
