#pragma once

#include <string>
#include <vector>

#include "cli/flags.h"
#include "core/io.h"

namespace tamlo::auth {

// `tamlo-cli auth status`: reports the stored client certificate, or that none is set up. Never fails on
// account of the certificate. Returns the exit status.
int authStatus(const std::vector<std::string>& args, Io io);

// The one flag of `auth status`, --quiet, owned by the set it was defined in.
bool* defineAuthStatusFlags(cli::FlagSet& flags);

}  // namespace tamlo::auth
