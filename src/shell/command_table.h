// Every command the program has, with what it does and how to call it: the dispatch table for the first
// word, and the one source from which the manual pages and shell completions are generated.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/command_info.h"
#include "core/io.h"

namespace tamlo::shell {

struct Command {
  cli::CommandInfo info;
  // Empty for a subcommand, which its parent command runs.
  std::function<int(const std::vector<std::string>&, Io)> run;
};

// Top-level commands first, each followed by its subcommands.
const std::vector<Command>& commandTable();

// The descriptions alone, for the generators.
std::vector<cli::CommandInfo> commandInfos();

}  // namespace tamlo::shell
