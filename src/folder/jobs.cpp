#include "folder/jobs.h"

#include <string>

namespace tamlo::folder {

Result<int> checkJobs(int64_t jobs) {
  if (jobs < 1 || jobs > kMaxJobs) {
    return usageError("--jobs wants a number from 1 to " + std::to_string(kMaxJobs) + ", got " + std::to_string(jobs));
  }
  return static_cast<int>(jobs);
}

}  // namespace tamlo::folder
