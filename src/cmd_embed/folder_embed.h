// `embed --dir`: every text file under a folder, one Embed call per file over one gRPC connection, one
// JSON Lines record per file appended to the output, with a token cap, a progress file and --resume.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cmd_embed/embed_request.h"
#include "core/io.h"
#include "net/grpc_dial.h"
#include "resumable/shard.h"

namespace tamlo::embed {

// Everything the folder run needs, settled by the command before any file is walked: the request (its
// address a gRPC host:port), the shard, the jobs and what the dial needs.
struct FolderEmbedPlan {
  EmbedRequest request;
  resumable::Shard shard;
  int jobs = 1;
  bool useTLS = false;
  net::DialCredentials credentials;
  std::string apiKey;  // sent as "authorization" metadata when non-empty
};

// Runs the folder embedding and returns the exit status: 0 after a complete run, at the token cap or
// when no file was selected; 1 on any error. An interrupt, termination or hang-up saves the progress file
// and ends the process with 128 + the signal number from the interrupt thread.
// With more than one job, up to that many files are embedded at once over the one connection, each record
// written whole in the order the calls complete; a failure or the cap stops new work, lets the calls in
// flight finish and be recorded, then ends the run as with one job.
int runFolderEmbed(const FolderEmbedPlan& plan, Io io);

// The first two lines of the progress block: the heading with the file count, then the 20-cell bar,
// the percentage, the token rate and the authentication marker.
std::string statusFolder(std::string_view model, std::string_view dir, int64_t n, int64_t total, int authMode,
                         double percent, double rate);

}  // namespace tamlo::embed
