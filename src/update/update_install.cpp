#include "update/update_install.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/env.h"
#include "platform/installer_launcher.h"
#include "platform/known_folders.h"
#include "update/archive_entry.h"
#include "update/report_text.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t RANDOM_CHARACTERS = 6;
constexpr std::string_view ALPHANUMERICS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// How many fresh names are drawn before an existing folder name is reported.
constexpr int FOLDER_NAME_ATTEMPTS = 64;
constexpr std::uint8_t COMPOUND_FILE_SIGNATURE[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
// The permission bits an extracted file may keep from its entry (no set-id
// or sticky bits); the process's umask applies on top, as for every file.
constexpr mode_t PERMISSION_BITS = 0777;
// The mode of an extracted file whose entry carries no Unix mode.
constexpr mode_t DEFAULT_FILE_MODE = 0666;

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

// Writes all of `data` to `fd`; false with errno set on failure.
bool write_all(int fd, std::span<const std::uint8_t> data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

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
    if (!write_all(fd, std::span(buffer, static_cast<std::size_t>(n)))) {
      ::close(fd);
      return std::unexpected(zip_io_failure());
    }
  }
  if (::close(fd) != 0) return std::unexpected(zip_io_failure());
  return {};
}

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

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  // The library's names end at a NUL byte; the directory's own names show
  // whether one holds such a byte.
  const auto raw_names = raw_archive_entry_names(data, static_cast<std::size_t>(count));
  // Every name is checked before the first byte is written, so a refused
  // archive leaves nothing but the empty folder.
  std::vector<ArchiveEntryPlace> places;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
    if (name == nullptr) return std::unexpected(zip_failure(zip_get_error(archive.get())));
    const std::string_view raw = raw_names ? std::string_view((*raw_names)[index]) : "";
    auto place = archive_entry_place(raw.find('\0') != std::string_view::npos ? raw : name);
    if (!place) return std::unexpected(update_error_text(UpdateErrorKind::Zip, place.error()));
    places.push_back(std::move(*place));
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const ArchiveEntryPlace& place = places[static_cast<std::size_t>(i)];
    const fs::path target = folder / place.relative;
    const fs::path dir = place.is_directory ? target : target.parent_path();
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(zip_io_failure());
    if (place.is_directory || place.relative.empty()) continue;
    if (auto done = extract_entry(archive.get(), static_cast<zip_uint64_t>(i), target); !done) {
      return done;
    }
  }
  return {};
}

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

// The first regular file of the folder itself, in the file system's order,
// whose extension is exactly "exe" or "msi".
std::expected<std::optional<InstallerToStart>, UpdateError> find_top_level_installer(
    const fs::path& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::unexpected(io_error_from_errno(errno));
  std::optional<InstallerToStart> found;
  while (!found) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      const int code = errno;
      ::closedir(dir);
      if (code != 0) return std::unexpected(io_error_from_errno(code));
      return found;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view extension = name.substr(dot + 1);
    if (extension != "exe" && extension != "msi") continue;
    const auto regular = is_regular_file(dir, *entry);
    if (!regular) {
      ::closedir(dir);
      return std::unexpected(regular.error());
    }
    if (!*regular) continue;
    if (extension == "exe") found = InstallerToStart{InstallerKind::NsisExecutable, folder / name};
    if (extension == "msi") found = InstallerToStart{InstallerKind::MsiPackage, folder / name};
  }
  ::closedir(dir);
  return found;
}

[[noreturn]] void exit_process(int status) {
  // The update task's lines must reach a pipe before the process ends
  // without running exit handlers.
  std::fflush(nullptr);
  std::_Exit(status);
}

void append_join(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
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
  auto folder = make_update_folder(offer, parent);
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / (offer_prefix(offer) + "-installer" + std::string(extension));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0777);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno, at_path(file)));
  const bool written = write_all(fd, data);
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
  auto folder = make_update_folder(offer, parent);
  if (!folder) return std::unexpected(folder.error());
  if (auto extracted = extract_archive(data, *folder); !extracted) {
    return std::unexpected(extracted.error());
  }
  auto installer = find_top_level_installer(*folder);
  if (!installer) return std::unexpected(installer.error());
  if (!*installer) return std::unexpected(update_error(UpdateErrorKind::BinaryNotFoundInArchive));
  // The chosen installer is started as a program whatever mode its entry
  // gave it: it may be run by whoever may read it.
  struct stat status {};
  if (::stat((*installer)->path.c_str(), &status) != 0 ||
      ::chmod((*installer)->path.c_str(),
              (status.st_mode & PERMISSION_BITS) | S_IXUSR | ((status.st_mode & 044) >> 2)) != 0) {
    return std::unexpected(io_error_from_errno(errno));
  }
  return **installer;
}

std::string quote_nsis_argument(std::string_view argument) {
  const std::string text = lossy_utf8(argument);
  const bool quote = text.empty() || text.find_first_of("\t /") != std::string::npos;
  std::string out = quote ? "\"" : "";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_msi_property_argument(std::string_view argument) {
  const std::string text = lossy_utf8(argument);
  if (text.empty()) return "\"\"\"\"";
  if (text.find_first_of(" \"") == std::string::npos) return text;
  std::string escaped;
  for (char c : text) {
    if (c == '"') {
      escaped += "\"\"\"\"";
    } else {
      escaped += c;
    }
  }
  const std::size_t equals = escaped.find('=');
  if (escaped.front() == '-' && equals != std::string::npos) {
    return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

std::string InstallerCommand::parameters() const {
  std::string out;
  append_join(out, arguments);
  return out;
}

InstallerCommand installer_command(const InstallerToStart& installer, const UpdateOffer& offer,
                                   const std::optional<std::string>& system_root) {
  const WindowsInstallMode mode = offer.config.windows.install_mode;
  std::vector<std::string> program_args;
  if (!offer.program_args.empty()) {
    program_args.assign(offer.program_args.begin() + 1, offer.program_args.end());
  }
  InstallerCommand command;
  auto& args = command.arguments;
  switch (installer.kind) {
    case InstallerKind::NsisExecutable:
      command.file = installer.path.string();
      switch (mode) {
        case WindowsInstallMode::BasicUi:
          break;
        case WindowsInstallMode::Quiet:
          args = {"/S", "/R"};
          break;
        case WindowsInstallMode::Passive:
          args = {"/P", "/R"};
          break;
      }
      args.push_back("/UPDATE");
      args.push_back("/ARGS");
      for (const auto& arg : program_args) args.push_back(quote_nsis_argument(arg));
      args.insert(args.end(), offer.installer_args.begin(), offer.installer_args.end());
      break;
    case InstallerKind::MsiPackage: {
      command.file =
          system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
      args = {"/i", "\"" + installer.path.string() + "\""};
      switch (mode) {
        case WindowsInstallMode::BasicUi:
          args.push_back("/qb+");
          break;
        case WindowsInstallMode::Quiet:
          args.push_back("/quiet");
          break;
        case WindowsInstallMode::Passive:
          args.push_back("/passive");
          break;
      }
      args.push_back("/promptrestart");
      args.insert(args.end(), offer.installer_args.begin(), offer.installer_args.end());
      args.push_back("AUTOLAUNCHAPP=True");
      std::vector<std::string> quoted;
      for (const auto& arg : program_args) quoted.push_back(quote_msi_property_argument(arg));
      std::string launch = "LAUNCHAPPARGS=\"";
      append_join(launch, quoted);
      args.push_back(launch + "\"");
      break;
    }
  }
  return command;
}

UpdateError install_update(const UpdateOffer& offer, std::span<const std::uint8_t> data) {
  const auto format = detect_installer_kind(data);
  if (!format) return format.error();
  std::expected<InstallerToStart, UpdateError> installer;
  switch (*format) {
    case PackageFormat::ZipArchive:
      installer = unpack_installer_archive(offer, data);
      break;
    case PackageFormat::NsisExecutable:
    case PackageFormat::MsiPackage: {
      const bool exe = *format == PackageFormat::NsisExecutable;
      auto file = write_installer_file(offer, data, exe ? ".exe" : ".msi");
      if (!file) return file.error();
      installer =
          InstallerToStart{exe ? InstallerKind::NsisExecutable : InstallerKind::MsiPackage, *file};
      break;
    }
  }
  if (!installer) return installer.error();
  const InstallerCommand command =
      installer_command(*installer, offer, base::read_environment_variable("SYSTEMROOT"));
  if (offer.pre_exit_hook) offer.pre_exit_hook();
  // As with the shell's "open", the start's result is not examined: the
  // process ends either way and the next start checks again.
  (void)platform::start_installer(command.file, command.arguments);
  exit_process(0);
}

UpdateError fetch_and_install_update(const UpdateOffer& offer, const OnChunk& on_chunk,
                                     const OnFinished& on_finished) {
  auto data = download_update_package(offer, on_chunk, on_finished);
  if (!data) return data.error();
  return install_update(offer, *data);
}

}  // namespace talvion::update
