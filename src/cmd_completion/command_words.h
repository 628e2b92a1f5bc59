// What the three completion scripts share: which words name a command, and how the target names are read
// at completion time.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_info.h"

namespace tamlo::completion {

// The top-level commands, in table order.
std::vector<const cli::CommandInfo*> topLevelCommands(const std::vector<cli::CommandInfo>& commands);

// Every word that starts a top-level command: names, then aliases.
std::vector<std::string> commandWords(const std::vector<cli::CommandInfo>& commands);

// `words` joined by spaces.
std::string joinWords(const std::vector<std::string>& words);

// `words` as the pattern of a case arm in sh, bash and zsh: "a | b".
std::string casePattern(const std::vector<std::string>& words);

// A pipeline, valid in sh, bash, zsh and fish, that prints one target name a line, the built-in ones and
// those of the configuration file, as `config show` lists them. PROGRAM stands for the program to run.
// Asking the program at completion time keeps the names current without the scripts parsing TOML.
std::string targetNamesPipeline(std::string_view program);

}  // namespace tamlo::completion
