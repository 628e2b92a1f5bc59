#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::embed {

// `tamlo-cli embed`: returns the exit status.
int runEmbed(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::embed
