#!/usr/bin/env bash
#SBATCH --job-name=tamlo-embed
#SBATCH --array=0-3
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --requeue
#SBATCH --signal=TERM@90
#SBATCH --open-mode=append
#SBATCH --output=tamlo-embed-%A_%a.log
#
# Folder embedding as a Slurm job array: array task I of N embeds shard I/N of the folder's files (the files
# whose path's CRC-32 modulo N is I) into a JSON Lines file of its own, and a rerun or a requeued task goes on
# from the progress saved in its working directory.
#
#   TAMLO_SOURCE=/shared/corpus TAMLO_TARGET=edge TAMLO_API_KEY=... sbatch --array=0-7 embed-dir.sbatch
#
# Settings, read from the environment that sbatch hands to every task:
#   TAMLO_SOURCE      required: the folder to embed. A relative folder is taken from the job's working
#                     directory (the submission folder). The output names files by these paths, so give the
#                     same value whenever the same folder is submitted again.
#   TAMLO_WORK_ROOT   where the task folders go, on storage every node sees; default tamlo-embed in the job's
#                     working directory.
#   TAMLO_CLI_BIN     the program; default: tamlo-cli from PATH.
#   TAMLO_SHARDS      the shard count; default: the array's task count. Set it only to rerun some tasks of an
#                     earlier array, e.g. TAMLO_SHARDS=8 sbatch --array=2,5 embed-dir.sbatch.
#   TAMLO_EXTRA_ARGS  further flags of `embed`, split at white space, e.g. "--model pro --max-tokens 0 --quiet".
#   The program's own variables pass through as well: TAMLO_API_KEY, TAMLO_TARGET (a gRPC target: folder
#   embedding speaks gRPC), TAMLO_CERT, TAMLO_KEY, TAMLO_CA.
#
# Task I of N works in $TAMLO_WORK_ROOT/shard-I-of-N, which holds the progress file .tamlo-embed-progress.json
# and embeddings.jsonl, the output, appended run after run. The program gets SIGTERM 90 seconds before the
# time limit and when the task is preempted; --requeue puts a preempted task back in the queue, and --resume
# makes it skip what is done.
set -euo pipefail

: "${TAMLO_SOURCE:?set TAMLO_SOURCE to the folder to embed}"
: "${SLURM_ARRAY_TASK_ID:?submit this script as a job array, e.g. sbatch --array=0-3}"

task=$SLURM_ARRAY_TASK_ID
count=${TAMLO_SHARDS:-$SLURM_ARRAY_TASK_COUNT}
if [[ -z ${TAMLO_SHARDS:-} && ($SLURM_ARRAY_TASK_MIN -ne 0 || $SLURM_ARRAY_TASK_MAX -ne $((count - 1))) ]]; then
  echo "error: the array must number its tasks 0 to N-1 (this one has $count tasks numbered" \
    "$SLURM_ARRAY_TASK_MIN to $SLURM_ARRAY_TASK_MAX); to rerun some of them set TAMLO_SHARDS=N" >&2
  exit 2
fi

source=$TAMLO_SOURCE
[[ $source == /* ]] || source=$PWD/$source  # the task runs elsewhere, and every task must name each file alike
root=${TAMLO_WORK_ROOT:-tamlo-embed}
[[ $root == /* ]] || root=$PWD/$root

# A file's shard depends on the shard count, so progress kept under one count says nothing about the
# shards of another: mixing them would embed files again that another shard has done.
for other in "$root"/shard-*-of-*; do
  if [[ -d $other && $other != *-of-"$count" ]]; then
    echo "error: $root holds the progress of a ${other##*-of-}-shard run and this run has $count shards;" \
      "start afresh with another TAMLO_WORK_ROOT (see docs/scale-out.md)" >&2
    exit 2
  fi
done

bin=${TAMLO_CLI_BIN:-tamlo-cli}
command -v "$bin" >/dev/null || { echo "error: $bin not found (set TAMLO_CLI_BIN)" >&2; exit 2; }
read -r -a extra <<<"${TAMLO_EXTRA_ARGS:-}"

work=$root/shard-$task-of-$count
mkdir -p "$work"
cd "$work"
echo "tamlo-embed: shard $task/$count of $source, in $work," \
  "start $((${SLURM_RESTART_COUNT:-0} + 1))" >&2

# The program takes its shard from the array task (--shard auto); a count given for a rerun of some tasks
# goes with it.
if [[ -n ${TAMLO_SHARDS:-} ]]; then export TAMLO_SHARD_COUNT=$count; else unset TAMLO_SHARD_COUNT; fi

# The program runs as a job step so that --signal and `scancel --signal` reach it, not only this shell.
exec srun --ntasks=1 "$bin" embed --dir "$source" --output embeddings.jsonl --shard auto --resume \
  "${extra[@]}"
