/*
 * Checks schedulerShard, which works out this process's shard index and count from a job
 * scheduler's environment. fromEnv feeds it a map instead of the process environment through a
 * lookup that returns null for an unset name, so each case controls exactly which variables exist.
 */
#include "resumable/scheduler_shard.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace tamlo::resumable {
namespace {

using Env = std::map<std::string, std::string>;

// The returned pointers stay valid because the lookup is only called during schedulerShard, while
// env is still alive.
Result<Shard> fromEnv(const Env& env) {
  return schedulerShard([&env](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

// Without SLURM_ARRAY_TASK_COUNT the count is MAX minus MIN plus one, so 0 to 7 gives 8.
// TAMLO_SHARD_COUNT overrides the array's own size, which lets task 5 of a two-task rerun still
// count as shard 5 of 8. An Indexed Job always needs TAMLO_SHARD_COUNT.
TEST(SchedulerShard, ReadsTheTaskOfASlurmArrayOrAnIndexedJob) {
  const std::pair<Env, Shard> cases[] = {
      {{{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "4"}}, {2, 4}},
      {{{"SLURM_ARRAY_TASK_ID", "0"},
        {"SLURM_ARRAY_TASK_COUNT", "4"},
        {"SLURM_ARRAY_TASK_MIN", "0"},
        {"SLURM_ARRAY_TASK_MAX", "3"}},
       {0, 4}},
      {{{"SLURM_ARRAY_TASK_ID", "3"}, {"SLURM_ARRAY_TASK_MIN", "0"}, {"SLURM_ARRAY_TASK_MAX", "7"}}, {3, 8}},
      // Some tasks of an earlier array of 8 run again.
      {{{"SLURM_ARRAY_TASK_ID", "5"},
        {"SLURM_ARRAY_TASK_COUNT", "2"},
        {"SLURM_ARRAY_TASK_MIN", "2"},
        {"SLURM_ARRAY_TASK_MAX", "5"},
        {"TAMLO_SHARD_COUNT", "8"}},
       {5, 8}},
      {{{"JOB_COMPLETION_INDEX", "1"}, {"TAMLO_SHARD_COUNT", "4"}}, {1, 4}},
  };
  for (const auto& [env, want] : cases) {
    auto shard = fromEnv(env);
    ASSERT_TRUE(shard) << shard.error();
    EXPECT_EQ(shard->index, want.index);
    EXPECT_EQ(shard->count, want.count);
  }
}

// Every failure is a Usage error. An array numbered 1 to 2 is refused because tasks must run from
// 0 unless TAMLO_SHARD_COUNT is set, the index must stay below the count, and a negative count is
// not a whole number.
TEST(SchedulerShard, SaysWhatIsMissingOrWrong) {
  const std::pair<Env, std::string> cases[] = {
      {{},
       "--shard auto needs a scheduler's task index: $SLURM_ARRAY_TASK_ID (a Slurm job array) or "
       "$JOB_COMPLETION_INDEX (a Kubernetes Indexed Job), and neither is set"},
      {{{"JOB_COMPLETION_INDEX", "1"}},
       "--shard auto: $JOB_COMPLETION_INDEX is set but not $TAMLO_SHARD_COUNT: set it to the Job's completions"},
      {{{"SLURM_ARRAY_TASK_ID", "1"}},
       "--shard auto: $SLURM_ARRAY_TASK_ID is set but not $SLURM_ARRAY_TASK_COUNT or $SLURM_ARRAY_TASK_MIN and "
       "$SLURM_ARRAY_TASK_MAX"},
      {{{"SLURM_ARRAY_TASK_ID", "x1"}, {"SLURM_ARRAY_TASK_COUNT", "4"}},
       "--shard auto: $SLURM_ARRAY_TASK_ID is not a whole number: \"x1\""},
      {{{"SLURM_ARRAY_TASK_ID", "2"},
        {"SLURM_ARRAY_TASK_COUNT", "2"},
        {"SLURM_ARRAY_TASK_MIN", "1"},
        {"SLURM_ARRAY_TASK_MAX", "2"}},
       "--shard auto: the job array must number its 2 tasks 0 to N-1 (it numbers them 1 to 2); to rerun some "
       "tasks of an array of N set $TAMLO_SHARD_COUNT=N"},
      {{{"JOB_COMPLETION_INDEX", "4"}, {"TAMLO_SHARD_COUNT", "4"}},
       "--shard auto: task 4 of 4 ($JOB_COMPLETION_INDEX of $TAMLO_SHARD_COUNT) is not a shard: the index must be "
       "below the count"},
      {{{"JOB_COMPLETION_INDEX", "0"}, {"TAMLO_SHARD_COUNT", "-2"}},
       "--shard auto: $TAMLO_SHARD_COUNT is not a whole number: \"-2\""},
  };
  for (const auto& [env, message] : cases) {
    auto shard = fromEnv(env);
    ASSERT_FALSE(shard) << message;
    EXPECT_EQ(shard.error(), message);
    EXPECT_EQ(shard.failure().kind, ErrorKind::Usage);
  }
}

}  // namespace
}  // namespace tamlo::resumable
