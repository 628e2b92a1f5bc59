#include "shell/dispatch.h"

#include <functional>
#include <string_view>

#include "answers/answers_command.h"
#include "auth/auth_command.h"
#include "build_settings.h"
#include "cli/help_word.h"
#include "config/config_command.h"
#include "core/exit_status.h"
#include "embed/embed_command.h"
#include "mcp/mcp_command.h"
#include "quality/quality_command.h"
#include "shell/top_help.h"
#include "update/update_command.h"

namespace tamlo::shell {

namespace {

using Args = std::vector<std::string>;
using Command = std::function<int(const Args&, Io)>;

// Only the first argument is compared, byte for byte: global flags before the command word and other
// spellings are unknown commands, so scripts never depend on a lenient reading.
const Command* findCommand(std::string_view word) {
  static const std::vector<std::pair<std::string_view, Command>> kTable = {
      {"embed", embed::runEmbed},
      {"answers", answers::runWield},
      {"wield", answers::runWield},
      {"quality", quality::runQuality},
      {"config", config::runConfig},
      {"auth", auth::runAuth},
      {"mcp", mcp::runMcp},
      {"update", [](const Args& rest, Io io) { return update::runUpdate(build::kVersion, rest, io); }},
  };
  for (const auto& [name, command] : kTable) {
    if (name == word) return &command;
  }
  return nullptr;
}

}  // namespace

int runMain(const Args& args, Io io) {
  if (args.empty()) {
    io.err << topLevelHelp() << '\n';
    return kExitFailure;
  }
  const std::string& word = args.front();
  if (cli::isHelpWord(word)) {
    io.out << topLevelHelp() << '\n';
    return kExitSuccess;
  }
  if (word == "version") {
    io.out << "tamlo-cli " << build::kVersion << '\n';
    return kExitSuccess;
  }
  if (const Command* command = findCommand(word)) {
    return (*command)(Args(args.begin() + 1, args.end()), io);
  }
  io.err << "error: unknown command: " << word << "\n\n" << topLevelHelp() << '\n';
  return kExitFailure;
}

}  // namespace tamlo::shell
