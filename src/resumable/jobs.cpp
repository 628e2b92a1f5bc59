/*
 * Turns the --jobs value into a checked count and runs one work function on that many threads.
 */
#include "resumable/jobs.h"

#include <charconv>
#include <string>
#include <thread>
#include <vector>

namespace tamlo::resumable {

Result<int> checkJobs(int64_t jobs) {
  if (jobs < 1 || jobs > kMaxJobs) {
    return usageError("--jobs wants a number from 1 to " + std::to_string(kMaxJobs) + ", got " + std::to_string(jobs));
  }
  return static_cast<int>(jobs);
}

Result<int> parseJobs(std::string_view text) {
  // `auto` is matched exactly before numeric parsing and becomes kAutoJobs (0), a value checkJobs
  // itself would reject.
  if (text == "auto") return kAutoJobs;
  int64_t jobs = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), jobs);
  // Text with trailing characters such as `4x` fails because `end` stops short; a value too large
  // for int64 fails through `ec`.
  if (ec != std::errc() || end != text.data() + text.size()) {
    return usageError("--jobs wants a number from 1 to " + std::to_string(kMaxJobs) + " or auto, got " +
                      std::string(text));
  }
  return checkJobs(jobs);
}

void runWorkers(int64_t jobs, const std::function<void()>& work) {
  // The jthreads join when the vector is destroyed on return, so the call waits for every helper
  // after finishing its own share of work.
  std::vector<std::jthread> helpers;
  for (int64_t i = 1; i < jobs; ++i) helpers.emplace_back(work);
  work();
}

}  // namespace tamlo::resumable
