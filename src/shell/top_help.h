#pragma once

#include <string>

namespace tamlo::shell {

// The top-level help text, without a trailing line feed.
const std::string& topLevelHelp();

}  // namespace tamlo::shell
