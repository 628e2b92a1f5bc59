#pragma once

#include <string>
#include <vector>

#include "core/io.h"

namespace tamlo::quality {

// `tamlo-cli quality`: the one subcommand `score`, or the help text. Returns the exit status.
int runQuality(const std::vector<std::string>& args, Io io);

// `tamlo-cli quality score`: rows from --file, one scoring call, the table (or one JSON line with --quiet)
// and the --min-ndcg gate. Returns the exit status.
int runQualityScore(const std::vector<std::string>& args, Io io);

}  // namespace tamlo::quality
