// A command as the manual pages and the shell completions see it: its words, what it does, how it is
// called and its flags. The shell fills these from the same definitions its commands parse with.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag_info.h"

namespace tamlo::cli {

// Every member has an initializer, so that an entry names only the members it needs.
struct CommandInfo {
  std::string path{};                   // the words after the program name: "embed", "auth init"
  std::vector<std::string> aliases{};   // other first words that run the same command ("wield")
  std::string summary{};                // one line, no final period
  std::vector<std::string> synopsis{};  // each a call without the program name
  std::vector<std::string> words{};     // what its first argument may be, for completions ("bash", "zsh")
  // Defines the command's flags into a throwaway set and returns them; empty for a command without flags.
  std::function<std::vector<FlagInfo>()> flags{};

  // The words of `path` joined by '-': "auth-init".
  std::string slug() const;
  // The command one level up ("auth" for "auth init"); empty for a top-level command.
  std::string_view parent() const;
};

// The subcommands of `parent` in `commands`, in their order.
std::vector<const CommandInfo*> subcommandsOf(const std::vector<CommandInfo>& commands, std::string_view parent);

}  // namespace tamlo::cli
