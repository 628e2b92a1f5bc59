#pragma once

#include <string>

namespace tamlo::embed {

// The embed help text, without a trailing line feed.
const std::string& embedHelp();

}  // namespace tamlo::embed
