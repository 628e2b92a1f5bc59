#include "shell/dispatch.h"

#include <string_view>

#include "cli/help_word.h"
#include "core/exit_status.h"
#include "shell/command_table.h"
#include "shell/top_help.h"

namespace tamlo::shell {

namespace {

using Args = std::vector<std::string>;

// Only the first argument is compared, byte for byte: global flags before the command word and other
// spellings are unknown commands, so scripts never depend on a lenient reading. `--version` is the one
// flag-like word, because installers and packaging checks ask every program for it.
const Command* findCommand(std::string_view word) {
  for (const Command& command : commandTable()) {
    if (!command.run) continue;
    if (command.info.path == word) return &command;
    for (const std::string& alias : command.info.aliases) {
      if (alias == word) return &command;
    }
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
  if (const Command* command = findCommand(word)) {
    return command->run(Args(args.begin() + 1, args.end()), io);
  }
  io.err << "error: unknown command: " << word << "\n\n" << topLevelHelp() << '\n';
  return kExitFailure;
}

}  // namespace tamlo::shell
