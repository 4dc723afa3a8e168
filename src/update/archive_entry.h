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
// archive_entry_place refuses, one that lands where an earlier entry does
// ("setup.exe" and "./setup.exe", "a/b" and "a\b"), as two entries of one
// byte-identical name are refused too, and one path that is both a file and
// a folder ("a" and "a/b", in either order), which no folder can hold.
std::expected<std::vector<ArchiveEntryPlace>, std::string> archive_entry_places(
    std::span<const std::string_view> names);

// The names of the archive's `count` entries, in order, as its central
// directory holds them (NUL bytes included, which the ZIP library does not
// show), found through the end record whose comment of `comment_size` bytes
// ends the archive (the one the library reads) and, when that record holds
// the ZIP64 marks, its ZIP64 end record. Without ZIP64 records the end
// record's count is `count` modulo 65,536, as writers give it for larger
// archives. None when the records are not where they say.
std::optional<std::vector<std::string>> raw_archive_entry_names(
    std::span<const std::uint8_t> archive, std::size_t count, std::size_t comment_size);

// The directory's names of the archive's entries, when they agree with the
// ZIP library's raw names of the same entries (`library_names`, in order)
// up to their first NUL byte, or the ZIP failure text that refuses the
// archive: names that cannot be read, or that disagree, would let the
// library extract what the checks never saw.
std::expected<std::vector<std::string>, std::string> checked_archive_entry_names(
    std::span<const std::uint8_t> archive, std::size_t comment_size,
    std::span<const std::string_view> library_names);

}  // namespace talvion::update
