// The flags of `tamlo-cli mcp`, defined in one place for the command, its manual page and completions.
#pragma once

#include "cli/flags.h"
#include "cmd_mcp/service_tools.h"

namespace tamlo::mcp {

void defineMcpFlags(cli::FlagSet& fs, ServiceSettings& settings, bool& quiet);

}  // namespace tamlo::mcp
