#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::answers {

// `tamlo-cli answers` and its alias `wield`: returns the exit status.
int runWield(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::answers
