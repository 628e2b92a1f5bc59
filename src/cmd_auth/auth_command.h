#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::auth {

// `tamlo-cli auth`: returns the exit status.
int runAuth(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::auth
