// A command's man page in roff: NAME, SYNOPSIS and OPTIONS from the command's own description (the same
// flag definitions it parses with), the other sections from its prose, else from the prose every page
// shares, else from its summary, so a new command gets a complete page from its flags alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_info.h"
#include "manual/prose.h"

namespace tamlo::manual {

struct PageSources {
  const std::vector<cli::CommandInfo>* commands;  // every command, for subcommand lists and SEE ALSO
  const Prose* shared;                            // the sections every page may fall back to
  std::string_view version;                       // "v0.5.2"
};

// The page name of a command: "tamlo-cli-auth-init"; "tamlo-cli" for the empty path.
std::string pageName(std::string_view slug);

// The page of one command.
std::string commandPage(const cli::CommandInfo& command, const Prose& prose, const PageSources& sources);

// The page of the program itself, tamlo-cli(1): its commands, --version and --help.
std::string programPage(const Prose& prose, const PageSources& sources);

}  // namespace tamlo::manual
