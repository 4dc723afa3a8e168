#include "update/update_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/env.h"
#include "base/file_write.h"
#include "base/try.h"
#include "platform/installer_launcher.h"
#include "platform/known_folders.h"
#include "update/update_archive.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t RANDOM_CHARACTERS = 6;
constexpr std::string_view ALPHANUMERICS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// How many fresh names are drawn before an existing folder name is reported.
constexpr int FOLDER_NAME_ATTEMPTS = 64;
constexpr std::uint8_t COMPOUND_FILE_SIGNATURE[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The installer formats and their file extensions: the name a downloaded
// installer is written under, and the entries an archive's installer is
// chosen from.
struct InstallerExtension {
  PackageFormat format;
  std::string_view extension;  // without the dot
};
constexpr std::array<InstallerExtension, 2> INSTALLER_EXTENSIONS = {{
    {PackageFormat::NsisExecutable, "exe"},
    {PackageFormat::MsiPackage, "msi"},
}};

// The path in double quotes with each backslash doubled, as the I/O texts
// show it.
std::string quoted_path(const fs::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string at_path(const fs::path& path) { return " at path " + quoted_path(path); }

std::string offer_prefix(const UpdateOffer& offer) { return offer.app_name + "-" + offer.version; }

// Whether the folder's entry is a regular file (a folder named like an
// installer is none).
std::expected<bool, UpdateError> is_regular_file(DIR* dir, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat status {};
  if (::fstatat(::dirfd(dir), entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  return S_ISREG(status.st_mode);
}

// The installer format of a file name's extension, if it is one.
std::optional<PackageFormat> installer_format_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  for (const auto& [format, extension] : INSTALLER_EXTENSIONS) {
    if (name.substr(dot + 1) == extension) return format;
  }
  return std::nullopt;
}

std::string_view extension_of(PackageFormat format) {
  for (const auto& [known, extension] : INSTALLER_EXTENSIONS) {
    if (known == format) return extension;
  }
  return {};
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The first regular file of the folder itself, in the file system's order,
// whose extension is exactly "exe" or "msi".
std::expected<std::optional<InstallerToStart>, UpdateError> find_top_level_installer(
    const fs::path& folder) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  if (!dir) return std::unexpected(io_error_from_errno(errno));
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(io_error_from_errno(errno));
      return std::nullopt;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const auto format = installer_format_of(name);
    if (format && TRY(is_regular_file(dir.get(), *entry))) {
      return InstallerToStart{*format, folder / name};
    }
  }
}

[[noreturn]] void exit_process(int status) {
  // The update task's lines must reach a pipe before the process ends
  // without running exit handlers.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

std::expected<PackageFormat, UpdateError> detect_installer_kind(
    std::span<const std::uint8_t> data) {
  const auto starts = [&](std::initializer_list<std::uint8_t> prefix) {
    return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
  };
  if (starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({'P', 'K', 7, 8}) ||
      starts({'P', 'K', '0', '0', 'P', 'K', 3, 4})) {
    return PackageFormat::ZipArchive;
  }
  if (starts({'M', 'Z'})) return PackageFormat::NsisExecutable;
  if (data.size() >= sizeof COMPOUND_FILE_SIGNATURE &&
      std::equal(std::begin(COMPOUND_FILE_SIGNATURE), std::end(COMPOUND_FILE_SIGNATURE),
                 data.begin())) {
    return PackageFormat::MsiPackage;
  }
  return std::unexpected(update_error(UpdateErrorKind::InvalidUpdaterFormat));
}

std::expected<fs::path, UpdateError> make_update_folder(const UpdateOffer& offer,
                                                        const std::optional<fs::path>& parent) {
  if (sodium_init() < 0) return std::unexpected(io_error_from_errno(EIO));
  const fs::path base = parent ? *parent : platform::temp_folder();
  const std::string prefix = offer_prefix(offer) + "-updater-";
  fs::path folder;
  for (int attempt = 0; attempt < FOLDER_NAME_ATTEMPTS; ++attempt) {
    std::string name = prefix;
    for (std::size_t i = 0; i < RANDOM_CHARACTERS; ++i) {
      name += ALPHANUMERICS[randombytes_uniform(static_cast<std::uint32_t>(ALPHANUMERICS.size()))];
    }
    folder = base / name;
    if (::mkdir(folder.c_str(), 0777) == 0) return folder;
    if (errno != EEXIST) break;
  }
  return std::unexpected(io_error_from_errno(errno, at_path(folder)));
}

std::expected<fs::path, UpdateError> write_installer_file(const UpdateOffer& offer,
                                                          std::span<const std::uint8_t> data,
                                                          std::string_view extension,
                                                          const std::optional<fs::path>& parent) {
  const fs::path folder = TRY(make_update_folder(offer, parent));
  const fs::path file = folder / (offer_prefix(offer) + "-installer" + std::string(extension));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno, at_path(file)));
  const bool written = base::write_all(fd, data);
  int code = errno;
  if (::close(fd) != 0 && written) {
    code = errno;
  } else if (written) {
    return file;
  }
  ::unlink(file.c_str());
  return std::unexpected(io_error_from_errno(code));
}

std::expected<InstallerToStart, UpdateError> unpack_installer_archive(
    const UpdateOffer& offer, std::span<const std::uint8_t> data,
    const std::optional<fs::path>& parent) {
  const fs::path folder = TRY(make_update_folder(offer, parent));
  if (auto extracted = extract_archive(data, folder); !extracted) {
    // An archive refused before anything was written into its folder
    // leaves no empty folder behind; one that failed part way keeps what
    // it wrote, and rmdir leaves a folder that is not empty alone.
    ::rmdir(folder.c_str());
    return std::unexpected(std::move(extracted.error()));
  }
  const auto installer = TRY(find_top_level_installer(folder));
  if (!installer) return std::unexpected(update_error(UpdateErrorKind::BinaryNotFoundInArchive));
  // The chosen installer is started as a program whatever mode its entry
  // gave it: it may be run by whoever may read it.
  struct stat status {};
  if (::stat(installer->path.c_str(), &status) != 0 ||
      ::chmod(installer->path.c_str(),
              (status.st_mode & PERMISSION_BITS) | S_IXUSR | ((status.st_mode & 044) >> 2)) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  return *installer;
}

namespace {

// The installer of the package, put in place in a new update folder.
std::expected<InstallerToStart, UpdateError> place_installer(const UpdateOffer& offer,
                                                             std::span<const std::uint8_t> data) {
  const PackageFormat format = TRY(detect_installer_kind(data));
  if (format == PackageFormat::ZipArchive) return unpack_installer_archive(offer, data);
  return InstallerToStart{
      format, TRY(write_installer_file(offer, data, "." + std::string(extension_of(format))))};
}

}  // namespace

std::expected<void, UpdateError> install_update(const UpdateOffer& offer,
                                                std::span<const std::uint8_t> data) {
  const InstallerToStart installer = TRY(place_installer(offer, data));
  const InstallerCommand command =
      installer_command(installer, offer, base::read_environment_variable("SYSTEMROOT"));
  if (offer.pre_exit_hook) offer.pre_exit_hook();
  // As with the shell's "open", the start's result is not examined: the
  // process ends either way and the next start checks again.
  (void)platform::start_installer(command.file, command.arguments);
  exit_process(0);
}

std::expected<void, UpdateError> fetch_and_install_update(const UpdateOffer& offer,
                                                          const OnChunk& on_chunk,
                                                          const OnFinished& on_finished) {
  const std::vector<std::uint8_t> data = TRY(download_update_package(offer, on_chunk, on_finished));
  return install_update(offer, data);
}

}  // namespace talvion::update
