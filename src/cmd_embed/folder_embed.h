// `embed --dir`: every text file under a folder, one Embed call per file over one gRPC connection, one
// JSON Lines record per file appended to the output, with a token cap, a progress file and --resume.
#pragma once

#include <grpcpp/support/status_code_enum.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "cmd_embed/embed_request.h"
#include "core/io.h"
#include "net/grpc_dial.h"
#include "pace/retry_hint.h"
#include "resumable/shard.h"

namespace tamlo::embed {

// Everything the folder run needs, settled by the command before any file is walked: the request (its
// address a gRPC host:port), the shard, the jobs and what the dial needs.
struct FolderEmbedPlan {
  EmbedRequest request;
  resumable::Shard shard;
  int jobs = 1;  // resumable::kAutoJobs: found from the calls' latency and refusals, up to kMaxJobs
  bool useTLS = false;
  net::DialCredentials credentials;
  std::string apiKey;  // sent as "authorization" metadata when non-empty
};

// The calls of a run keep one pace (a refusal holds every worker until the time the service named, and the
// refusals teach the rate it sustains). With --retry-throttled, a call the service turned away for now is
// made again, up to 5 attempts in all, after 2, 4, 8 and 16 s, or after the service's own wait when it is
// longer (grpc-retry-pushback-ms, else the rate-limit fields, at most 5 minutes); a pushback that is negative
// or not a number, any other status, or the fifth refusal fails the file as without the flag. A file waiting
// out its retry when the run stops (another file failed, the cap) stops waiting and is not recorded.
//
// Runs the folder embedding and returns the exit status: 0 after a complete run, at the token cap or
// when no file was selected; 1 on any error. An interrupt, termination or hang-up saves the progress file
// and ends the process with 128 + the signal number from the interrupt thread.
// With more than one job, up to that many files are embedded at once over the one connection, each record
// written whole in the order the calls complete; a failure or the cap stops new work, lets the calls in
// flight finish and be recorded, then ends the run as with one job. With --jobs auto the number of files in
// hand at once starts at 16 and follows the calls' latency and refusals, up to 64.
int runFolderEmbed(const FolderEmbedPlan& plan, Io io);

// RESOURCE_EXHAUSTED and UNAVAILABLE: the service's "not now", which --retry-throttled retries.
bool isThrottled(grpc::StatusCode code);

// What a failed attempt at a file's call leads to: whether every worker holds off (as the service asked,
// until the time it named), and whether the file is tried again.
struct AfterFailure {
  bool holdEveryone = false;
  bool retry = false;
};
AfterFailure afterFailure(grpc::StatusCode code, const pace::RetryHint& hint, int attempt, bool retryThrottled);

// The line announcing the next attempt at a file, in the form of bulk ingest's retry line, the file and the
// call's error in place of the batch and its HTTP status: dim "  retry 1/5: embed PATH err=ERROR, waiting 2s".
std::string retryLine(int attempt, std::string_view path, std::string_view error, std::chrono::nanoseconds wait);

// The first two lines of the progress block: the heading with the file count, then the 20-cell bar,
// the percentage, the token rate and the authentication marker.
std::string statusFolder(std::string_view model, std::string_view dir, int64_t n, int64_t total, int authMode,
                         double percent, double rate);

}  // namespace tamlo::embed
