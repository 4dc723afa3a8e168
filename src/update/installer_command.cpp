/*
 * Builds the file and arguments that start a downloaded Windows installer, an NSIS executable or
 * an MSI package run by msiexec, chosen by the offer's install mode. The program's arguments, all
 * but the first, are quoted one by one with quote_nsis_argument or quote_msi_property_argument;
 * the offer's installer arguments are passed as given. parameters() joins the list with single
 * spaces.
 */
#include "update/installer_command.h"

#include "base/fatal_stop.h"
#include "update/report_text.h"

namespace talvion::update {
namespace {

void append_join(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
}

}  // namespace

std::string quote_nsis_argument(std::string_view argument) {
  const std::string text = lossy_utf8(argument);
  // Quoting happens only for an empty text or one holding a tab, space or slash; backslashes are
  // doubled only before a quote: `a"b` gives `a\"b`, `x y\` gives `"x y\\"`.
  const bool quote = text.empty() || text.find_first_of("\t /") != std::string::npos;
  std::string out = quote ? "\"" : "";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The n backslashes already written plus these n+1 make 2n+1, so the quote that follows
      // stays literal.
      if (c == '"') out.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    out += c;
  }
  if (quote) {
    // Trailing backslashes are doubled so they do not escape the closing quote.
    out.append(backslashes, '\\');
    out += '"';
  }
  return out;
}

std::string quote_msi_property_argument(std::string_view argument) {
  const std::string text = lossy_utf8(argument);
  // Four quotes stand for an empty argument inside the quoted LAUNCHAPPARGS value built below.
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
  // An option such as `-k=a b` keeps its name bare and quotes only its value: `-k=""a b""`.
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
  // The first element of program_args is dropped; only the rest reach the installer.
  if (!offer.program_args.empty()) {
    program_args.assign(offer.program_args.begin() + 1, offer.program_args.end());
  }
  InstallerCommand command;
  auto& args = command.arguments;
  switch (installer.kind) {
    case PackageFormat::ZipArchive:
      base::stop_with_message("an archive is not an installer to start",
                              "installer_command(ZipArchive)");
    case PackageFormat::NsisExecutable:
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
      // Each program argument becomes one quoted word after /ARGS.
      for (const auto& arg : program_args) args.push_back(quote_nsis_argument(arg));
      args.insert(args.end(), offer.installer_args.begin(), offer.installer_args.end());
      break;
    case PackageFormat::MsiPackage: {
      // Without system_root, the bare name msiexec.exe is used.
      command.file =
          system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe");
      // The package path is wrapped in quotes but not escaped.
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
      // The offer's installer arguments come before AUTOLAUNCHAPP and LAUNCHAPPARGS.
      args.insert(args.end(), offer.installer_args.begin(), offer.installer_args.end());
      args.push_back("AUTOLAUNCHAPP=True");
      std::vector<std::string> quoted;
      for (const auto& arg : program_args) quoted.push_back(quote_msi_property_argument(arg));
      // Program args {"prog", "a b", "c"} give LAUNCHAPPARGS="""a b"" c".
      std::string launch = "LAUNCHAPPARGS=\"";
      append_join(launch, quoted);
      args.push_back(launch + "\"");
      break;
    }
  }
  return command;
}

}  // namespace talvion::update
