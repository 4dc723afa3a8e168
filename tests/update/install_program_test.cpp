// The update road of the whole program (its headless test variant) against
// the loopback HTTPS server: the installing line, the package verified and
// written to a new folder, the recorded installer start with its command
// line, exit status 0, and no window-state save at that exit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../fixtures/update/install_test_signer.h"
#include "../fixtures/update/test_server.h"
#include "../main/process_runner.h"

namespace talvion::update {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

const fs::path PROGRAM = fs::path(TALVION_BINARY_DIR) / "src" / "main" / "talvion-headless";

// One run of the headless program per manifest, both against one server and signer; the expected
// lines and files differ only by whether the signature matches the bytes served at /pkg.
TEST(InstallProgram, OfferedUpdateIsDownloadedVerifiedAndHandedToTheInstaller) {
  if (!fs::exists(PROGRAM)) GTEST_SKIP() << "the test variant of the program is not built";
  // Removed first so that folders and records left by an earlier run are not counted as made by
  // this one.
  const fs::path folder = fs::path(TALVION_BINARY_DIR) / "install-program-test";
  fs::remove_all(folder);
  testing::UpdateTestServer server(folder / "server");
  ASSERT_TRUE(server.running());
  const testing::TestSigner signer;
  // The bytes served at /pkg; the good manifest signs exactly these, the tampered one signs
  // `other`, so only the good manifest's signature matches the download.
  const Bytes package = {'M', 'Z', 'i', 'n', 's', 't', 'a', 'l', 'l', 'e', 'r'};
  const Bytes other = {'M', 'Z', '?'};
  const std::string base = server.base_url();
  // Both manifests point at the same /pkg URL with version 0.2.0; they differ only in which bytes
  // the signature was made over.
  const auto manifest = [&](const std::string& path, const Bytes& signed_data) {
    return nlohmann::json({{"version", "0.2.0"},
                           {"url", base + path},
                           {"signature", signer.signature_text(signed_data)}})
        .dump();
  };
  server.set_routes({
      {"/good.json", {{"body", manifest("/pkg", package)}}},
      {"/tampered.json", {{"body", manifest("/pkg", other)}}},
      {"/pkg", {{"body_base64", base::encode_base64(package)}}},
  });

  // `status` is the expected exit status and `installed` whether the package should reach the disk
  // and the installer start be recorded.
  struct Case {
    const char* manifest;
    int status;
    std::string err;  // expected standard error
    bool installed;
  };
  // Both cases expect status 0: a failed check is only reported on standard error, and the program
  // then reaches its scripted normal end.
  const std::vector<Case> cases = {
      {"/good.json", 0, "", true},
      {"/tampered.json", 0, "update check failed: The signature verification failed\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.manifest);
    // Each case gets its own run folder, e.g. "/good.json" with its leading slash dropped gives
    // "good.json-run".
    const fs::path run = folder / (std::string(c.manifest).substr(1) + "-run");
    const fs::path temp = run / "temp";
    const fs::path record = run / "installer.txt";
    fs::create_directories(temp);
    const fs::path script = run / "scenario.txt";
    fs::create_directories(run);
    // The 4000 ms wait leaves room for the update check before the scripted close of the main
    // window, which gives the tampered case its normal end.
    std::ofstream(script) << "wait 4000\nclose main\n";
    // TMPDIR points into the run folder so the update folder lands in `temp`, which is listed
    // below; the XDG folders keep this run's config apart for the window-state search.
    std::map<std::string, std::optional<std::string>> env = {
        {"TALVION_UPDATE_CHECK", std::nullopt},
        {"TALVION_UPDATE_ENDPOINT", base + c.manifest},
        {"TALVION_TEST_UPDATER_PUBKEY", signer.public_text()},
        {"TALVION_TEST_INSTALLER_RECORD", record.string()},
        {"TALVION_HEADLESS_SCRIPT", script.string()},
        {"TMPDIR", temp.string()},
        {"XDG_CONFIG_HOME", (run / "config").string()},
        {"XDG_DATA_HOME", (run / "data").string()}};
    // Applied after the fixed entries, so a loopback trust variable of the same name replaces
    // theirs.
    for (const auto& [name, value] : testing::loopback_trust_environment(server)) env[name] = value;
    const auto result = testing::run_process(PROGRAM.string(), env, run / "process");
    EXPECT_EQ(result.status, c.status);
    // Expected in both cases: the installing line is printed before the signature is checked.
    EXPECT_NE(result.out.find("updater: installing update 0.1.0 -> 0.2.0\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, c.err);
    const std::vector<fs::path> folders(fs::directory_iterator(temp), {});
    bool state_saved = false;  // .window-state.json in the application's config folder
    if (fs::exists(run / "config")) {
      // Searched recursively because the state file may sit in a subfolder of the config folder.
      for (const auto& e : fs::recursive_directory_iterator(run / "config")) {
        state_saved = state_saved || e.path().filename() == ".window-state.json";
      }
    }
    if (!c.installed) {
      EXPECT_TRUE(state_saved) << "the normal end saves the window state";
      EXPECT_TRUE(folders.empty()) << "nothing reaches the disk before the check";
      EXPECT_FALSE(fs::exists(record));
      continue;
    }
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders[0].filename().string().starts_with("Talvion-0.2.0-updater-"));
    const fs::path file = folders[0] / "Talvion-0.2.0-installer.exe";
    EXPECT_EQ(testing::read_file_text(file), std::string(package.begin(), package.end()));
    // The record holds the started program's path, then each argument on its own line.
    EXPECT_EQ(testing::read_file_text(record), file.string() + "\n/P\n/R\n/UPDATE\n/ARGS\n");
    // The process ended at the installer's start: no scenario close ran and
    // the window-state facility's save at exit was skipped.
    EXPECT_EQ(result.out.find("window:"), std::string::npos);
    EXPECT_FALSE(state_saved);
  }
}

}  // namespace
}  // namespace talvion::update
