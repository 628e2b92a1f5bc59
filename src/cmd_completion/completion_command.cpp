/*
 * Handles `completion`: it prints help, or builds the completion script for bash, zsh or fish from
 * the command table and writes it to stdout. Only the first argument is examined, and any further
 * ones are ignored. A missing or unknown shell is reported on stderr with exit 1.
 */
#include "cmd_completion/completion_command.h"

#include "cli/help_word.h"
#include "cmd_completion/bash_script.h"
#include "cmd_completion/fish_script.h"
#include "cmd_completion/zsh_script.h"
#include "core/exit_status.h"

namespace tamlo::completion {

namespace {

constexpr std::string_view kHelp =
    R"(tamlo-cli completion — print a shell completion script

SYNOPSIS
  tamlo-cli completion bash|zsh|fish

  The script completes commands and subcommands, flags, the values of --model,
  --mode and --input-type, file and directory names, and target names: the
  built-in ones and those of ~/.tamlo/config.toml, read when you press Tab.

ENABLE
  bash  source <(tamlo-cli completion bash)                  (in ~/.bashrc)
  zsh   source <(tamlo-cli completion zsh)                   (in ~/.zshrc, after compinit)
  fish  tamlo-cli completion fish | source                   (in ~/.config/fish/config.fish)

  The Debian package installs the three scripts where each shell finds them.

EXIT CODES
  0  the script was printed
  1  no shell, or one not listed above)";

}  // namespace

int runCompletion(const std::vector<std::string>& args, const std::vector<cli::CommandInfo>& commands, Io io) {
  // A help word is checked before the shell names, so "--help" prints help and never a script.
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << kHelp << '\n';
    return kExitSuccess;
  }
  // With no argument the shell is empty, which falls through to the missing-shell message.
  const std::string shell = args.empty() ? std::string() : args.front();
  if (shell == "bash") {
    io.out << bashScript(commands);
  } else if (shell == "zsh") {
    io.out << zshScript(commands);
  } else if (shell == "fish") {
    io.out << fishScript(commands);
  } else {
    // The message names the bad value, suggests the three shells, and points to the full help.
    io.err << (shell.empty() ? std::string("error: missing shell") : "error: unknown shell: " + shell)
           << " — try `tamlo-cli completion bash`, `zsh` or `fish`\n\n  Full help: tamlo-cli completion --help\n";
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace tamlo::completion
