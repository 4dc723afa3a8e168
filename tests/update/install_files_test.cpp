// The installation on disk: the update folder, the installer file, the ZIP
// archive unpacked (and hostile entry names refused), and the whole
// installation in a child process with a recording installer start.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/installer_launcher.h"
#include "update/update_install.h"

#include "../fixtures/file_contents.h"
#include "support/scoped_env.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using talvion::testing::as_bytes;
constexpr auto read_file = talvion::testing::read_file_bytes;
constexpr auto read_text = talvion::testing::read_file_text;

UpdateOffer test_offer() {
  UpdateOffer offer;
  offer.app_name = "Talvion";
  offer.version = "0.2.0";
  offer.program_args = {"/opt/talvion/talvion"};
  return offer;
}

std::vector<fs::path> entries(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  return out;
}

// Whether `name` is Talvion-0.2.0-updater- and six ASCII letters or digits.
bool is_folder_name(const std::string& name) {
  const std::string prefix = "Talvion-0.2.0-updater-";
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// Every archive the tests below use.
const std::vector<std::vector<std::string>> ARCHIVES = {
    {"readme.txt=r", "Talvion-setup.exe=MZ", "data/x.bin=x"},
    {"Talvion.msi=m"},
    {"sub/", "sub/setup.exe=MZ"},
    {"SETUP.EXE=MZ", "x.Msi=m"},
    {"exe=MZ", "setup.exe.txt=t"},
    {"sub\\setup.exe=MZ"},
    {"a.msi=m", "b.exe=MZ"},
    {"ok.txt=o", "../evil.exe=MZ"},
    {"ok.txt=o", "sub/../../evil.exe=MZ"},
    {"ok.txt=o", "/tmp/talvion-install-test-evil.exe=MZ"},
    {"ok.txt=o", "..\\evil.exe=MZ"},
    {"ok.txt=o", "C:/evil.exe=MZ"},
    {"ok.txt=o", "c:evil.exe=MZ"},
    {"ok.txt=o", "\\evil.exe=MZ"},
    {"setup.exe=" + std::string(2000, 'z')},
    {"notes.txt=n", "Talvion.msi=m"},
    {"setup.exe/", "readme.txt=r"},
    {"setup.exe/", "setup.exe/inner.exe=MZ", "real.exe=MZ"},
    {"ok.txt=o", "../x\nupdate check failed: forged.exe=MZ"},
    {"ok.txt=o",
     "../a\x01"
     "b.exe=MZ"},
    {"ok.txt=o", "ok\x01/../../evil.exe=MZ"},
    {"ok.txt=o", "setup.exe=MZ", "setup.exe=MZ"},
    {"ok.txt=o", "setup.exe=MZ", "./setup.exe=MZ"},
    {"ok.txt=o", "a/b.exe=MZ", "a\\b.exe=MZ"},
    {"ok.txt=o", "sub/=", "sub/./=", "x.exe=MZ"},
    {"ok.txt=o", "a=x", "a/b=y", "x.exe=MZ"},
    {"ok.txt=o", "a/b/c=y", "a/b=x", "x.exe=MZ"},
    {"readme.txt=r", "setup.exe|755=#!/bin/sh\necho \"$@\" > \"$0.ran\"\n"},
    {"readme.txt=r", "Talvi\u00f6n-setup.exe|dos=MZ"},
    {"ok.txt=o", "setup.txt\x01.exe=MZ", "!comment-end-record"},
    {"ok.txt=o", "setup.txt .exe>setup.txt\x01.exe=MZ", "!two-directories"},
    {"ok.txt=o", "setup.exe>../evil.exe=MZ", "!two-directories"},
};

class InstallFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("install-files-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    temp_ = root_ / "temp";
    fs::create_directories(temp_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A ZIP archive made by python3's zipfile with these NAME=TEXT entries
  // (all archives of the program are made in one run, on first use).
  static Bytes make_zip(const std::vector<std::string>& entry_list) {
    const auto& archives = all_archives();
    const auto it = archives.find(entry_list);
    EXPECT_NE(it, archives.end()) << "archive not listed in ARCHIVES: " << entry_list[0];
    return it == archives.end() ? Bytes{} : it->second;
  }
  static const std::map<std::vector<std::string>, Bytes>& all_archives();

  fs::path root_;
  fs::path temp_;
};

// The archives of these entry lists, made in one run of the script.
std::vector<Bytes> make_archives(const std::vector<std::vector<std::string>>& lists) {
  const fs::path dir = fs::temp_directory_path() / ("install-zips-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  nlohmann::json listing = nlohmann::json::object();
  for (std::size_t i = 0; i < lists.size(); ++i) {
    listing[(dir / (std::to_string(i) + ".zip")).string()] = lists[i];
  }
  std::ofstream(dir / "listing.json") << listing.dump();
  const std::string command = "python3 '" + std::string(TALVION_SOURCE_DIR) +
                              "/tests/fixtures/update/install_make_zip.py' '" +
                              (dir / "listing.json").string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<Bytes> made;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    made.push_back(read_file(dir / (std::to_string(i) + ".zip")));
  }
  fs::remove_all(dir);
  return made;
}

const std::map<std::vector<std::string>, Bytes>& InstallFiles::all_archives() {
  static const std::map<std::vector<std::string>, Bytes> archives = [] {
    const std::vector<Bytes> made = make_archives(ARCHIVES);
    std::map<std::vector<std::string>, Bytes> by_entries;
    for (std::size_t i = 0; i < ARCHIVES.size(); ++i) by_entries[ARCHIVES[i]] = made[i];
    return by_entries;
  }();
  return archives;
}

TEST_F(InstallFiles, UpdateFolderIsNewAndNamedAfterTheOffer) {
  const auto a = make_update_folder(test_offer(), temp_);
  const auto b = make_update_folder(test_offer(), temp_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->parent_path(), temp_);
  EXPECT_TRUE(is_folder_name(a->filename().string())) << *a;
  EXPECT_TRUE(fs::is_directory(*a) && fs::is_directory(*b));

  const fs::path missing = root_ / "missing";
  const auto failed = make_update_folder(test_offer(), missing);
  ASSERT_FALSE(failed);
  const std::string text = failed.error().display_text();
  EXPECT_TRUE(text.starts_with("No such file or directory (os error 2) at path \"" +
                               missing.string() + "/Talvion-0.2.0-updater-"))
      << text;
  EXPECT_TRUE(text.ends_with("\"")) << text;
}

TEST_F(InstallFiles, InstallerFileHoldsThePackage) {
  const Bytes data = as_bytes("MZ installer bytes");
  const auto file = write_installer_file(test_offer(), data, ".exe", temp_);
  ASSERT_TRUE(file) << file.error().display_text();
  EXPECT_EQ(file->filename(), "Talvion-0.2.0-installer.exe");
  EXPECT_TRUE(is_folder_name(file->parent_path().filename().string()));
  EXPECT_EQ(read_file(*file), data);
}

TEST_F(InstallFiles, PartlyWrittenInstallerFileIsRemoved) {
  // In a child whose file size limit is 4 KiB, the write of 64 KiB fails
  // half way: the file must be gone and the folder stay.
  const fs::path temp = temp_;
  const auto child = [&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto file = write_installer_file(test_offer(), Bytes(65536, 'M'), ".exe", temp);
    const auto folders = entries(temp);
    const bool ok = !file && file.error().display_text() == "File too large (os error 27)" &&
                    folders.size() == 1 && entries(folders[0]).empty();
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
}

TEST_F(InstallFiles, ArchiveInstallerChoice) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    std::string expected;  // the chosen entry's name, or the failure text
    std::vector<std::string> extracted;
  };
  const std::string not_found = "binary for the current target not found in the archive";
  const std::vector<Case> cases = {
      {"installer at top level",
       {"readme.txt=r", "Talvion-setup.exe=MZ", "data/x.bin=x"},
       "Talvion-setup.exe",
       {"readme.txt", "Talvion-setup.exe", "data/x.bin"}},
      {"msi at top level", {"Talvion.msi=m"}, "Talvion.msi", {"Talvion.msi"}},
      {"installer only in a subfolder", {"sub/", "sub/setup.exe=MZ"}, not_found, {"sub/setup.exe"}},
      {"extension in capitals", {"SETUP.EXE=MZ", "x.Msi=m"}, not_found, {"SETUP.EXE", "x.Msi"}},
      {"no extension", {"exe=MZ", "setup.exe.txt=t"}, not_found, {"exe", "setup.exe.txt"}},
      {"backslash separators", {"sub\\setup.exe=MZ"}, not_found, {"sub/setup.exe"}},
      {"folder named like an installer", {"setup.exe/", "readme.txt=r"}, not_found, {"readme.txt"}},
      {"folder named like an installer beside one",
       {"setup.exe/", "setup.exe/inner.exe=MZ", "real.exe=MZ"},
       "real.exe",
       {"setup.exe/inner.exe", "real.exe"}},
      // Stored in the DOS code page, with the UTF-8 name in a Unicode Path
      // extra field: extracted under the UTF-8 name.
      {"DOS code page name with its UTF-8 form",
       {"readme.txt=r", "Talvi\u00f6n-setup.exe|dos=MZ"},
       "Talvi\u00f6n-setup.exe",
       {"readme.txt", "Talvi\u00f6n-setup.exe"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    const auto got = unpack_installer_archive(test_offer(), make_zip(c.entries), temp_);
    const auto folders = entries(temp_);
    ASSERT_EQ(folders.size(), 1u);
    if (got) {
      EXPECT_EQ(got->path, folders[0] / c.expected);
      EXPECT_EQ(got->kind, c.expected.ends_with(".msi") ? PackageFormat::MsiPackage
                                                        : PackageFormat::NsisExecutable);
      // The entries carry mode 0644; the chosen installer is made executable.
      EXPECT_EQ(::access(got->path.c_str(), X_OK), 0);
      for (const auto& name : c.extracted) {
        if (folders[0] / name != got->path) {
          EXPECT_NE(::access((folders[0] / name).c_str(), X_OK), 0) << name;
        }
      }
    } else {
      EXPECT_EQ(got.error().display_text(), c.expected);
    }
    for (const auto& name : c.extracted) {
      EXPECT_TRUE(fs::is_regular_file(folders[0] / name)) << name;
    }
  }
}

TEST_F(InstallFiles, ArchiveWithBothKindsGivesTheFirstListed) {
  const auto got = unpack_installer_archive(test_offer(), make_zip({"a.msi=m", "b.exe=MZ"}), temp_);
  ASSERT_TRUE(got) << got.error().display_text();
  fs::path first;
  for (const auto& e : entries(got->path.parent_path())) {
    const auto ext = e.extension();
    if (ext == ".exe" || ext == ".msi") {
      first = e;
      break;
    }
  }
  EXPECT_EQ(got->path, first);
}

TEST_F(InstallFiles, HostileArchivesAreRefusedAndWriteNothingOutside) {
  const std::string outside = "/tmp/talvion-install-test-evil.exe";
  const std::string leaves = "invalid Zip archive: entry name leaves the extraction folder: ";
  const std::string twice = "invalid Zip archive: two entries name one path: ";
  const std::string both = "invalid Zip archive: one path is both a file and a folder: ";
  // Each archive with the start of the refusal text, or its whole text.
  const std::vector<std::pair<std::vector<std::string>, std::string>> archives = {
      {{"ok.txt=o", "../evil.exe=MZ"}, leaves + "../evil.exe"},
      {{"ok.txt=o", "sub/../../evil.exe=MZ"}, leaves},
      {{"ok.txt=o", outside + "=MZ"}, leaves},
      {{"ok.txt=o", "..\\evil.exe=MZ"}, leaves},
      {{"ok.txt=o", "C:/evil.exe=MZ"}, leaves},
      {{"ok.txt=o", "c:evil.exe=MZ"}, leaves},
      {{"ok.txt=o", "\\evil.exe=MZ"}, leaves},
      // Control characters are escaped: the failure stays one line. A NUL
      // is read as a blank: it neither ends the name nor lets its rest pass
      // unchecked.
      {{"ok.txt=o", "../x\nupdate check failed: forged.exe=MZ"},
       leaves + "../x\\nupdate check failed: forged.exe"},
      {{"ok.txt=o",
        "../a\x01"
        "b.exe=MZ"},
       leaves + "../a b.exe"},
      {{"ok.txt=o", "ok\x01/../../evil.exe=MZ"}, leaves + "ok /../../evil.exe"},
      // The directory the library reads is the one checked, beside another
      // that names the entry inside the folder.
      {{"ok.txt=o", "setup.exe>../evil.exe=MZ", "!two-directories"}, leaves + "../evil.exe"},
      // Two entries that land on one path, byte-identical or not: the later
      // would replace the earlier's file unseen.
      {{"ok.txt=o", "setup.exe=MZ", "setup.exe=MZ"}, "invalid Zip archive: "},
      {{"ok.txt=o", "setup.exe=MZ", "./setup.exe=MZ"}, twice + "./setup.exe"},
      {{"ok.txt=o", "a/b.exe=MZ", "a\\b.exe=MZ"}, twice + "a\\b.exe"},
      {{"ok.txt=o", "sub/=", "sub/./=", "x.exe=MZ"}, twice + "sub/./"},
      // A path that is both a file and a folder, in either order: refused
      // before the first file is written, not half way.
      {{"ok.txt=o", "a=x", "a/b=y", "x.exe=MZ"}, both + "a/b"},
      {{"ok.txt=o", "a/b/c=y", "a/b=x", "x.exe=MZ"}, both + "a/b"},
  };
  for (const auto& [entry_list, text] : archives) {
    SCOPED_TRACE(entry_list.back());
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    const auto got = unpack_installer_archive(test_offer(), make_zip(entry_list), temp_);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().display_text().starts_with(text)) << got.error().display_text();
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(root_ / "evil.exe"));
    EXPECT_FALSE(fs::exists(temp_ / "evil.exe"));
    EXPECT_TRUE(entries(temp_).empty()) << "the folder of a refused archive is removed";
  }
}

TEST_F(InstallFiles, DamagedArchive) {
  Bytes zip = make_zip({"setup.exe=" + std::string(2000, 'z')});
  zip.resize(zip.size() / 2);
  const auto got = unpack_installer_archive(test_offer(), zip, temp_);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().display_text().starts_with("invalid Zip archive: "))
      << got.error().display_text();
  EXPECT_TRUE(entries(temp_).empty()) << "the folder of a refused archive is removed";
}

// The whole installation in a child: it must end with status 0 after the
// pre-exit hook and the (recorded) start of the installer.
class InstallUpdate : public InstallFiles {
 protected:
  // Runs install_update in a child; returns the record of what it did.
  // A child whose install_update returns records its failure and ends with
  // status 3.
  std::string install_in_child(const UpdateOffer& offer, const Bytes& data,
                               const std::optional<std::string>& system_root, int status = 0) {
    const fs::path record = root_ / "record.txt";
    const fs::path temp = temp_;
    const auto child = [&] {
      const testing::ScopedEnv tmpdir("TMPDIR", temp.string());
      const testing::ScopedEnv windows_root("SYSTEMROOT", system_root);
      UpdateOffer child_offer = offer;
      child_offer.pre_exit_hook = [record] { std::ofstream(record, std::ios::app) << "hook\n"; };
      platform::set_installer_launcher(
          [record](const fs::path& program,
                   const std::vector<std::string>& args) -> std::expected<void, std::string> {
            std::ofstream out(record, std::ios::app);
            out << "start " << program.string() << "\n";
            for (const auto& a : args) out << "arg " << a << "\n";
            return std::unexpected("refused, as a declined elevation would be");
          });
      const auto installed = install_update(child_offer, data);
      std::ofstream(record, std::ios::app)
          << "returned: " << installed.error().display_text() << "\n";
      std::_Exit(3);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(status), "");
    return read_text(record);
  }
};

TEST_F(InstallUpdate, ExecutableIsWrittenAndStarted) {
  const Bytes data = as_bytes("MZ the installer");
  UpdateOffer offer = test_offer();
  offer.program_args = {"/opt/talvion/talvion", "--open", "a b/c"};
  const std::string record = install_in_child(offer, data, std::nullopt);
  const auto folders = entries(temp_);
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(is_folder_name(folders[0].filename().string()));
  const fs::path file = folders[0] / "Talvion-0.2.0-installer.exe";
  EXPECT_EQ(read_file(file), data);
  EXPECT_EQ(record, "hook\nstart " + file.string() +
                        "\narg /P\narg /R\narg /UPDATE\narg /ARGS\narg --open\narg \"a b/c\"\n");
}

TEST_F(InstallUpdate, MsiInArchiveStartsMsiexec) {
  const std::string record =
      install_in_child(test_offer(), make_zip({"notes.txt=n", "Talvion.msi=m"}), "C:\\Windows");
  const auto folders = entries(temp_);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path msi = folders[0] / "Talvion.msi";
  EXPECT_EQ(read_text(msi), "m");
  EXPECT_EQ(record, "hook\nstart C:\\Windows\\System32\\msiexec.exe\narg /i\narg \"" +
                        msi.string() +
                        "\"\narg /passive\narg /promptrestart\narg AUTOLAUNCHAPP=True\n"
                        "arg LAUNCHAPPARGS=\"\"\n");
}

// The installer started is the one the ZIP library names, which reads a
// NUL byte in a name as a blank: behind a comment that holds a fake end
// record, and where a ZIP64 directory and a classic one name the entry in
// two ways (the library reads the ZIP64 one; the refusals above hold the
// archive whose ZIP64 name would leave the folder).
TEST_F(InstallUpdate, TheInstallerStartedIsTheOneTheLibraryNames) {
  const std::vector<std::vector<std::string>> archives = {
      {"ok.txt=o", "setup.txt\x01.exe=MZ", "!comment-end-record"},
      {"ok.txt=o", "setup.txt .exe>setup.txt\x01.exe=MZ", "!two-directories"},
  };
  for (const auto& archive : archives) {
    SCOPED_TRACE(archive.back());
    fs::remove_all(root_ / "record.txt");
    fs::remove_all(temp_);
    fs::create_directories(temp_);
    const std::string record = install_in_child(test_offer(), make_zip(archive), std::nullopt);
    const auto folders = entries(temp_);
    ASSERT_EQ(folders.size(), 1u);
    const fs::path installer = folders[0] / "setup.txt .exe";
    EXPECT_EQ(record,
              "hook\nstart " + installer.string() + "\narg /P\narg /R\narg /UPDATE\narg /ARGS\n");
    std::vector<fs::path> extracted = entries(folders[0]);
    std::sort(extracted.begin(), extracted.end());
    EXPECT_EQ(extracted, (std::vector<fs::path>{folders[0] / "ok.txt", installer}));
  }
}

// Waits up to five seconds for a file that a started program writes.
bool appears(const fs::path& file) {
  for (int i = 0; i < 100 && !fs::exists(file); ++i) ::usleep(50 * 1000);
  return fs::exists(file);
}

// With the real start: an archive's installer that carries mode 0755 is a
// program that runs, and a bare "msiexec.exe" is never taken from the
// working folder (nor from an empty or relative PATH entry).
TEST_F(InstallUpdate, InstallersReallyStart) {
  const fs::path temp = temp_;
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  const fs::path planted = work / "msiexec.exe";
  std::ofstream(planted) << "#!/bin/sh\ntouch \"$0.ran\"\n";
  fs::permissions(planted, fs::perms::owner_all);
  const auto install = [&](const Bytes& data) {
    const testing::ScopedEnv tmpdir("TMPDIR", temp.string());
    const testing::ScopedEnv windows_root("SYSTEMROOT", std::nullopt);
    const testing::ScopedEnv path("PATH", ":.:work:" + (root_ / "empty").string());
    if (::chdir(work.c_str()) != 0) std::_Exit(4);
    platform::set_installer_launcher({});
    (void)install_update(test_offer(), data);
    std::_Exit(3);
  };

  const Bytes script =
      make_zip({"readme.txt=r", "setup.exe|755=#!/bin/sh\necho \"$@\" > \"$0.ran\"\n"});
  EXPECT_EXIT(install(script), ::testing::ExitedWithCode(0), "");
  auto folders = entries(temp_);
  ASSERT_EQ(folders.size(), 1u);
  const fs::path ran = folders[0] / "setup.exe.ran";
  ASSERT_TRUE(appears(ran)) << "the installer was not started";
  EXPECT_EQ(read_text(ran), "/P /R /UPDATE /ARGS\n");

  fs::remove_all(folders[0]);
  EXPECT_EXIT(install(make_zip({"notes.txt=n", "Talvion.msi=m"})), ::testing::ExitedWithCode(0),
              "");
  ::usleep(300 * 1000);
  EXPECT_FALSE(fs::exists(work / "msiexec.exe.ran")) << "the planted program ran";
}

TEST_F(InstallUpdate, FailuresReturnAndLeaveNoInstaller) {
  const testing::ScopedEnv tmpdir("TMPDIR", temp_.string());
  bool hook_ran = false;
  UpdateOffer offer = test_offer();
  offer.pre_exit_hook = [&] { hook_ran = true; };
  EXPECT_EQ(install_update(offer, as_bytes("PK\x01\x02 not an archive")).error().display_text(),
            "invalid updater binary format");
  EXPECT_TRUE(entries(temp_).empty());
  EXPECT_EQ(install_update(offer, make_zip({"ok.txt=o", "../evil.exe=MZ"})).error().display_text(),
            "invalid Zip archive: entry name leaves the extraction folder: ../evil.exe");
  EXPECT_TRUE(entries(temp_).empty()) << "the folder of a refused archive is removed";
  EXPECT_EQ(install_update(offer, make_zip({"sub/", "sub/setup.exe=MZ"})).error().display_text(),
            "binary for the current target not found in the archive");
  EXPECT_EQ(entries(temp_).size(), 1u) << "the folder and its files stay";
  EXPECT_FALSE(hook_ran);
}

}  // namespace
}  // namespace talvion::update
