#include "resumable/scheduler_shard.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "text/quote.h"

namespace tamlo::resumable {

namespace {

// A variable that is set: its value as a whole number that is not negative, or the error naming it.
Result<std::optional<int64_t>> number(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  if (value == nullptr || *value == '\0') return std::optional<int64_t>();
  const std::string_view text(value);
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) {
    return usageError(std::string("--shard auto: $") + name + " is not a whole number: " + quote(text));
  }
  return std::optional<int64_t>(n);
}

Result<Shard> checked(int64_t index, int64_t count, const std::string& from) {
  if (count <= 0 || index >= count) {
    return usageError("--shard auto: task " + std::to_string(index) + " of " + std::to_string(count) + " (" + from +
                      ") is not a shard: the index must be below the count");
  }
  return Shard{index, count};
}

Result<Shard> slurmShard(const EnvLookup& env, int64_t id, const std::optional<int64_t>& override) {
  if (override) return checked(id, *override, std::string("$SLURM_ARRAY_TASK_ID of $") + kShardCountVariable);
  auto count = number(env, "SLURM_ARRAY_TASK_COUNT");
  auto min = number(env, "SLURM_ARRAY_TASK_MIN");
  auto max = number(env, "SLURM_ARRAY_TASK_MAX");
  if (!count) return count.failure();
  if (!min) return min.failure();
  if (!max) return max.failure();
  std::optional<int64_t> n = *count;
  if (!n && *min && *max && **max >= **min) n = **max - **min + 1;
  if (!n) {
    return usageError(
        "--shard auto: $SLURM_ARRAY_TASK_ID is set but not $SLURM_ARRAY_TASK_COUNT or $SLURM_ARRAY_TASK_MIN and "
        "$SLURM_ARRAY_TASK_MAX");
  }
  // A shard is the task's own number, so an array with gaps or not starting at 0 would leave shards undone.
  if ((*min && **min != 0) || (*max && **max != *n - 1)) {
    return usageError("--shard auto: the job array must number its " + std::to_string(*n) +
                      " tasks 0 to N-1 (it numbers them " + (*min ? std::to_string(**min) : "?") + " to " +
                      (*max ? std::to_string(**max) : "?") + "); to rerun some tasks of an array of N set $" +
                      kShardCountVariable + "=N");
  }
  return checked(id, *n, "$SLURM_ARRAY_TASK_ID of the array's tasks");
}

}  // namespace

Result<Shard> schedulerShard(const EnvLookup& env) {
  auto override = number(env, kShardCountVariable);
  if (!override) return override.failure();
  auto slurmId = number(env, "SLURM_ARRAY_TASK_ID");
  if (!slurmId) return slurmId.failure();
  if (*slurmId) return slurmShard(env, **slurmId, *override);

  auto completionIndex = number(env, "JOB_COMPLETION_INDEX");
  if (!completionIndex) return completionIndex.failure();
  if (*completionIndex) {
    if (!*override) {
      return usageError(std::string("--shard auto: $JOB_COMPLETION_INDEX is set but not $") + kShardCountVariable +
                        ": set it to the Job's completions");
    }
    return checked(**completionIndex, **override, std::string("$JOB_COMPLETION_INDEX of $") + kShardCountVariable);
  }
  return usageError(
      "--shard auto needs a scheduler's task index: $SLURM_ARRAY_TASK_ID (a Slurm job array) or "
      "$JOB_COMPLETION_INDEX (a Kubernetes Indexed Job), and neither is set");
}

}  // namespace tamlo::resumable
