#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::quality {

// `tamlo-cli quality`: returns the exit status.
int runQuality(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::quality
