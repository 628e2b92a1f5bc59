#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::auth {

// `tamlo-cli auth init`: obtains a client certificate for the API key, unless a current one is stored.
// Returns the exit status.
int authInit(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::auth
