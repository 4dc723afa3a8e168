// The names of a ZIP archive's entries: where each one lands below the
// extraction folder, which names are refused, and the names exactly as the
// archive's central directory holds them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace talvion::update {

// An entry's place below the folder: its path components, with "/" and "\"
// both taken as separators (the archive may come from Windows).
struct ArchiveEntryPlace {
  std::filesystem::path relative;
  bool is_directory = false;
};

// The place of an entry named `name`, or the ZIP failure text that refuses
// it ("invalid Zip archive: " and the reason, then the name fit for a report
// line): a name that would leave the folder (an absolute name, a drive
// letter, a parent step), and a name holding a NUL byte, which no file name
// can hold.
std::expected<ArchiveEntryPlace, std::string> archive_entry_place(std::string_view name);

// The places of all the archive's entries, given their names in order, or
// the ZIP failure text that refuses the archive: a name that
// archive_entry_place refuses, or one that lands where an earlier entry
// does ("setup.exe" and "./setup.exe", "a/b" and "a\b"), as two entries of
// one byte-identical name are refused too.
std::expected<std::vector<ArchiveEntryPlace>, std::string> archive_entry_places(
    std::span<const std::string_view> names);

// The names of the archive's `count` entries, in order, as its central
// directory holds them (NUL bytes included, which the ZIP library's names
// end at), found through the classic end record or, for more than 65,535
// entries, its ZIP64 end record; none when the directory is not where they
// say, for the library's names to be used instead.
std::optional<std::vector<std::string>> raw_archive_entry_names(
    std::span<const std::uint8_t> archive, std::size_t count);

}  // namespace talvion::update
