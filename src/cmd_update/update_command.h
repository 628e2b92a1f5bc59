#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::update {

// `tamlo-cli update`: `version` is the running release. Returns the exit status.
int runUpdate(const std::string& version, const std::vector<std::string>& args, Io io);

}  // namespace tamlo::update
