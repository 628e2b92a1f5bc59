#pragma once

#include <string>

namespace tamlo::quality {

// The help text of `quality` and `quality score`, without a trailing line feed.
const std::string& qualityHelp();

}  // namespace tamlo::quality
