// `--shard auto`: the shard a batch scheduler's task stands for, read from the variables it sets, so one
// job definition serves every task without spelling out I/N for each.
#pragma once

#include <functional>

#include "core/result.h"
#include "resumable/shard.h"

namespace tamlo::resumable {

// The count of shards when the scheduler does not give it (a Kubernetes Indexed Job), or when only some
// tasks of a larger array run again.
inline constexpr const char* kShardCountVariable = "TAMLO_SHARD_COUNT";

// Looks a variable up: its value, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// A Slurm job array: SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT (or of SLURM_ARRAY_TASK_MIN to _MAX),
// the array numbered from 0. A Kubernetes Indexed Job: JOB_COMPLETION_INDEX of $TAMLO_SHARD_COUNT, which
// the manifest sets to the Job's completions. $TAMLO_SHARD_COUNT also overrides a Slurm array's count.
// Outside both, or with a variable missing or malformed, a usage error that names what is missing.
Result<Shard> schedulerShard(const EnvLookup& env);

}  // namespace tamlo::resumable
