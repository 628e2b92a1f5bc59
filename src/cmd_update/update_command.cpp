#include "cmd_update/update_command.h"

#include "cli/help_word.h"
#include "cmd_update/release_site.h"
#include "cmd_update/update_check.h"
#include "core/exit_status.h"

namespace tamlo::update {

namespace {

// The help text as it prints: one literal per printed line, the computed parts inside their lines.
// clang-format off
std::string updateHelp() {
  return "tamlo-cli update — check whether a newer release of the client exists\n"
         "\n"
         "SYNOPSIS\n"
         "  tamlo-cli update\n"
         "\n"
         "WHAT IT DOES\n"
         "  Reads the latest published version from the release VERSION file\n"
         "    " + latestVersionUrl() + "\n"
         "  and compares it with the running version. It does not install itself and\n"
         "  never downloads or replaces the program: when the published release is\n"
         "  newer it prints the upgrade command, for you or an agent to run. One\n"
         "  read-only GET, no side effects.\n"
         "\n"
         "FLAGS\n"
         "  none; --help or -h prints this help\n"
         "\n"
         "AUTHENTICATION\n"
         "  none: the download location is public, and no API key, token or\n"
         "  certificate is sent\n"
         "\n"
         "UPGRADE\n"
         "  macOS and Linux:  " + upgradeCommand("linux") + "\n"
         "  Windows:          " + upgradeCommand("windows") + "\n"
         "\n"
         "EXIT CODES\n"
         "  0  a comparison was printed: up to date, upgrade available, development\n"
         "     build, or a build newer than the published release or not comparable\n"
         "     with it\n"
         "  1  the latest version could not be read (network failure, a status other\n"
         "     than 200, or a response that is not a version); the upgrade command\n"
         "     is still printed, on stderr\n"
         "\n"
         "EXAMPLE\n"
         "  tamlo-cli update";
}
// clang-format on

}  // namespace

int runUpdate(const std::string& version, const std::vector<std::string>& args, Io io) {
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << updateHelp() << "\n";
    return kExitSuccess;
  }
  return checkForUpdate(io.out, io.err, latestVersionUrl(), version, buildOs());
}

}  // namespace tamlo::update
