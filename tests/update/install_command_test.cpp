// The installer's kind and command line: argument quoting for both kinds,
// the parameters of each install mode, and kind detection by first bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/update_install.h"

namespace talvion::update {
namespace {

TEST(InstallCommand, QuoteNsisArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"/", R"("/")"},
      {"\t", "\"\t\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {"--name=a b", R"("--name=a b")"},
      {R"(say "hi" now)", R"("say \"hi\" now")"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_nsis_argument(in), out) << in;
}

// Quoting uses doubled quote marks, and only a blank or an empty value triggers it; tab and "/"
// pass unchanged. A name=value argument starting with "-" keeps its prefix bare and quotes only
// the value, as in --name=""a b"". Without the dash, as in "x=a b", the whole argument is quoted.
TEST(InstallCommand, QuoteMsiPropertyArgument) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", R"("""")"},
      {"plain", "plain"},
      {"a b", R"(""a b"")"},
      {"/", "/"},
      {"\t", "\t"},
      {R"(a"b)", R"(""a""""b"")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {"--name=a b", R"(--name=""a b"")"},
      {"-x=a=b c", R"(-x=""a=b c"")"},
      {"x=a b", R"(""x=a b"")"},
      {"bad\xff b", "\"\"bad\xEF\xBF\xBD b\"\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_msi_property_argument(in), out) << in;
}

// The first program argument is always dropped; in "msi quiet", {"p","y"} leaves "y". NSIS maps
// Passive to /P /R, Quiet to /S /R and BasicUi to nothing, then adds /UPDATE /ARGS, the quoted
// program arguments, and installer arguments unquoted. MSI runs system_root\System32\msiexec.exe,
// or a bare msiexec.exe when unset, with installer arguments placed before AUTOLAUNCHAPP. An empty
// argument becomes """" inside LAUNCHAPPARGS.
TEST(InstallCommand, CommandLines) {
  struct Case {
    const char* name;
    PackageFormat kind;
    WindowsInstallMode mode;
    std::vector<std::string> program_args;
    std::vector<std::string> installer_args;
    std::optional<std::string> system_root;
    std::string file;
    std::string parameters;
  };
  const std::string exe = "/tmp/T-0.2.0-updater-abcdef/T-0.2.0-installer.exe";
  const std::string msi = "/tmp/T-0.2.0-updater-abcdef/T-0.2.0-installer.msi";
  const std::vector<Case> cases = {
      {"nsis passive, no arguments",
       PackageFormat::NsisExecutable,
       WindowsInstallMode::Passive,
       {"/opt/talvion"},
       {},
       std::nullopt,
       exe,
       "/P /R /UPDATE /ARGS"},
      {"nsis, nothing captured",
       PackageFormat::NsisExecutable,
       WindowsInstallMode::Passive,
       {},
       {},
       std::nullopt,
       exe,
       "/P /R /UPDATE /ARGS"},
      {"nsis quiet with arguments",
       PackageFormat::NsisExecutable,
       WindowsInstallMode::Quiet,
       {"/opt/talvion", "--flag", "a b", R"(C:\x y\)"},
       {"/D=C:\\T", "two words"},
       "C:\\Windows",
       exe,
       R"(/S /R /UPDATE /ARGS --flag "a b" "C:\x y\\" /D=C:\T two words)"},
      {"nsis basic",
       PackageFormat::NsisExecutable,
       WindowsInstallMode::BasicUi,
       {"p"},
       {},
       std::nullopt,
       exe,
       "/UPDATE /ARGS"},
      {"msi passive, SYSTEMROOT set",
       PackageFormat::MsiPackage,
       WindowsInstallMode::Passive,
       {"/opt/talvion"},
       {},
       "C:\\Windows",
       "C:\\Windows\\System32\\msiexec.exe",
       "/i \"" + msi + "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
      {"msi basic, SYSTEMROOT unset",
       PackageFormat::MsiPackage,
       WindowsInstallMode::BasicUi,
       {"/opt/talvion", "--name=a b", "x", ""},
       {"/L*v log.txt"},
       std::nullopt,
       "msiexec.exe",
       "/i \"" + msi +
           R"(" /qb+ /promptrestart /L*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="--name=""a b"" x """"")"},
      {"msi quiet",
       PackageFormat::MsiPackage,
       WindowsInstallMode::Quiet,
       {"p", "y"},
       {},
       "D:",
       "D:\\System32\\msiexec.exe",
       "/i \"" + msi + "\" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"y\""},
  };
  for (const auto& c : cases) {
    UpdateOffer offer;
    offer.config.windows.install_mode = c.mode;
    offer.program_args = c.program_args;
    offer.installer_args = c.installer_args;
    const InstallerToStart installer{c.kind, c.kind == PackageFormat::MsiPackage ? msi : exe};
    const InstallerCommand command = installer_command(installer, offer, c.system_root);
    EXPECT_EQ(command.file, c.file) << c.name;
    EXPECT_EQ(command.parameters(), c.parameters) << c.name;
  }
}

// "MZ" gives NsisExecutable. "PK" followed by 3,4 or 5,6 or 7,8 gives ZipArchive, and so does a
// "PK00" lead followed by a full PK 3 4. The eight compound bytes give MsiPackage, while seven of
// them do not. Every shorter or unmatched input yields the same "invalid updater binary format"
// error.
TEST(InstallCommand, DetectInstallerKind) {
  using B = std::vector<std::uint8_t>;
  const B compound = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  const std::vector<std::pair<B, std::optional<PackageFormat>>> cases = {
      {{}, std::nullopt},
      {{'M'}, std::nullopt},
      {{'M', 'Z'}, PackageFormat::NsisExecutable},
      {{'M', 'Z', 0x90, 0}, PackageFormat::NsisExecutable},
      {{'P', 'K'}, std::nullopt},
      {{'P', 'K', 3, 4}, PackageFormat::ZipArchive},
      {{'P', 'K', 5, 6}, PackageFormat::ZipArchive},
      {{'P', 'K', 7, 8}, PackageFormat::ZipArchive},
      {{'P', 'K', 1, 2, 0, 0}, std::nullopt},
      {{'P', 'K', '0', '0', 'P', 'K', 3, 4}, PackageFormat::ZipArchive},
      {{'P', 'K', '0', '0', 'P', 'K', 3}, std::nullopt},
      {compound, PackageFormat::MsiPackage},
      {B(compound.begin(), compound.end() - 1), std::nullopt},
      {{'E', 'L', 'F'}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [data, want] = cases[i];
    const auto got = detect_installer_kind(data);
    if (want) {
      ASSERT_TRUE(got.has_value()) << "case " << i;
      EXPECT_EQ(*got, *want) << "case " << i;
    } else {
      ASSERT_FALSE(got.has_value()) << "case " << i;
      EXPECT_EQ(got.error().display_text(), "invalid updater binary format") << "case " << i;
    }
  }
}

}  // namespace
}  // namespace talvion::update
