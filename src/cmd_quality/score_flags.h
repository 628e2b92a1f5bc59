// The flags of `quality score`.
#pragma once

#include <cstdint>
#include <string>

#include "cli/flags.h"

namespace tamlo::quality {

// Owned by the set they were defined in.
struct ScoreFlags {
  std::string* file;
  int64_t* k;
  std::string* model;
  double* minNDCG;
  std::string* target;
  bool* quiet;
};

ScoreFlags defineScoreFlags(cli::FlagSet& fs);

}  // namespace tamlo::quality
