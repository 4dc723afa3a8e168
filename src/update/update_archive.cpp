#include "update/update_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file_write.h"
#include "base/try.h"
#include "update/archive_entry.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;

// The mode of an extracted file whose entry carries no Unix mode.
constexpr mode_t DEFAULT_FILE_MODE = 0666;

// The ZIP failure texts.
UpdateError zip_failure(int zip_code, const std::string& detail) {
  switch (zip_code) {
    case ZIP_ER_COMPNOTSUPP:
    case ZIP_ER_ENCRNOTSUPP:
    case ZIP_ER_MULTIDISK:
    case ZIP_ER_OPNOTSUPP:
    case ZIP_ER_NOPASSWD:
      return update_error_text(UpdateErrorKind::Zip, "unsupported Zip archive: " + detail);
    case ZIP_ER_READ:
    case ZIP_ER_WRITE:
      return update_error_text(UpdateErrorKind::Zip, "i/o error");
    default:
      return update_error_text(UpdateErrorKind::Zip, "invalid Zip archive: " + detail);
  }
}

UpdateError zip_failure(zip_error_t* error) {
  return zip_failure(zip_error_code_zip(error), zip_error_strerror(error));
}

UpdateError zip_io_failure() { return update_error_text(UpdateErrorKind::Zip, "i/o error"); }

struct ZipArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// The permission bits an entry made on a Unix system carries, if any; the
// owner may always read and write what was extracted.
mode_t entry_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
      system != ZIP_OPSYS_UNIX) {
    return DEFAULT_FILE_MODE;
  }
  const auto mode = static_cast<mode_t>(attributes >> 16);
  return mode == 0 ? DEFAULT_FILE_MODE : (mode & PERMISSION_BITS) | S_IRUSR | S_IWUSR;
}

// Copies one entry into a new file at `target`, with the entry's own
// permission bits where it has them.
std::expected<void, UpdateError> extract_entry(zip_t* archive, zip_uint64_t index,
                                               const fs::path& target) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return std::unexpected(zip_failure(zip_get_error(archive)));
  // O_NOFOLLOW: nothing in the new folder is a link, and none is followed.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        entry_mode(archive, index));
  if (fd < 0) return std::unexpected(zip_io_failure());
  std::uint8_t buffer[64 * 1024];
  while (true) {
    const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      return std::unexpected(zip_failure(zip_file_get_error(entry.get())));
    }
    if (n == 0) break;
    if (!base::write_all(fd, std::span(buffer, static_cast<std::size_t>(n)))) {
      ::close(fd);
      return std::unexpected(zip_io_failure());
    }
  }
  if (::close(fd) != 0) return std::unexpected(zip_io_failure());
  return {};
}

}  // namespace

std::expected<void, UpdateError> extract_archive(std::span<const std::uint8_t> data,
                                                 const fs::path& folder) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  if (source == nullptr) {
    auto failure = zip_failure(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  std::unique_ptr<zip_t, ZipArchiveCloser> archive(
      zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    zip_source_free(source);
    auto failure = zip_failure(&error);
    zip_error_fini(&error);
    return std::unexpected(failure);
  }
  zip_error_fini(&error);

  // The library's names are the ones checked, written and started: no
  // other reading of the archive's directory takes part. The library reads
  // a NUL byte inside a stored name as a blank ("setup.txt\0.exe" becomes
  // "setup.txt .exe"), and an entry with a Unicode Path extra field (as
  // Windows tools write a name beside its DOS code page form) under that
  // field's UTF-8 name. Neither needs a check of ours: the name written is
  // the name checked, whatever the stored bytes were, and the package's
  // signature was verified before the archive is read, so what these
  // checks guard against is the maker's own packaging going wrong.
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<std::string_view> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (name == nullptr) return std::unexpected(zip_failure(zip_get_error(archive.get())));
    names.emplace_back(name);
  }
  // Every name is checked before the first byte is written.
  const auto zip_refusal = [](std::string text) {
    return update_error_text(UpdateErrorKind::Zip, std::move(text));
  };
  const std::vector<ArchiveEntryPlace> places = TRY_WITH(archive_entry_places(names), zip_refusal);
  for (zip_int64_t i = 0; i < count; ++i) {
    const ArchiveEntryPlace& place = places[static_cast<std::size_t>(i)];
    const fs::path target = folder / place.relative;
    const fs::path dir = place.is_directory ? target : target.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(zip_io_failure());
    if (place.is_directory || place.relative.empty()) continue;
    TRY(extract_entry(archive.get(), static_cast<zip_uint64_t>(i), target));
  }
  return {};
}

}  // namespace talvion::update
