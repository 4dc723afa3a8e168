// The names of a ZIP archive's entries, as the archive library reads them:
// where each one lands below the extraction folder, and which are refused.
#pragma once

#include <expected>
#include <filesystem>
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
// letter, a parent step).
std::expected<ArchiveEntryPlace, std::string> archive_entry_place(std::string_view name);

// The places of all the archive's entries, given their names in order, or
// the ZIP failure text that refuses the archive: a name that
// archive_entry_place refuses, one that lands where an earlier entry does
// ("setup.exe" and "./setup.exe", "a/b" and "a\b"), as two entries of one
// byte-identical name are refused too, and one path that is both a file and
// a folder ("a" and "a/b", in either order), which no folder can hold.
std::expected<std::vector<ArchiveEntryPlace>, std::string> archive_entry_places(
    std::span<const std::string_view> names);

}  // namespace talvion::update
