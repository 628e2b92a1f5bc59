// The gRPC branch of `embed` for --text, --file and --json: one Embed call for all texts, the status
// block on standard error and the result document on standard output.
#pragma once

#include <grpcpp/support/string_ref.h>

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/io.h"
#include "core/result.h"
#include "embed/embed_request.h"
#include "embed/grpc_status.h"
#include "tamlo/v1/embed.pb.h"

namespace tamlo::embed {

// Dials `address`, makes the call and prints its outcome; returns the exit status.
int runGrpcEmbed(const EmbedRequest& request, const std::vector<std::string>& texts, const config::Config& cfg, Io io);

// The first value of trailer `key` (compared in lower case, as metadata keys travel), or "" when the
// trailer is absent or has no value.
std::string firstTrailerVal(const std::multimap<grpc::string_ref, grpc::string_ref>& trailers, std::string_view key);

// The "timing" member of the result document; empty rate-limit values are left out.
struct TimingMembers {
  CallTiming call;
  std::string ratelimitLimit;
  std::string ratelimitRemaining;
  std::string ratelimitReset;
};

// Writes the result document and its line feed: dim, embeddings, latency_ms, model, [timing], tokens.
// `model` is the requested tier, whatever name the server reports. A vector component with no JSON
// form (NaN or an infinity) fails the whole document before anything is written.
Status writeResultDocument(std::ostream& out, const tamlo::v1::EmbedResponse& response, std::string_view model,
                           int64_t latencyMs, const std::optional<TimingMembers>& timing);

}  // namespace tamlo::embed
