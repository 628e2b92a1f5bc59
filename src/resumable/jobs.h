// How many items a long-running mode keeps in flight at once (--jobs).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.h"

namespace tamlo::resumable {

// One connection carries the calls in flight; more than this gains nothing against a single service and
// only multiplies the memory held (one document per job).
inline constexpr int64_t kMaxJobs = 64;

// The --jobs value when it is 1 to kMaxJobs; otherwise a usage error.
Result<int> checkJobs(int64_t jobs);

// --jobs given as text: a number checked as above, or "auto" (kAutoJobs): as many as the service answers
// quickly, up to kMaxJobs.
inline constexpr int kAutoJobs = 0;
Result<int> parseJobs(std::string_view text);

// Runs `work` on `jobs` threads at once and returns when every one has returned. One of them is the
// calling thread, so a run with one job starts no thread at all.
void runWorkers(int64_t jobs, const std::function<void()>& work);

}  // namespace tamlo::resumable
