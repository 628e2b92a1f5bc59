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

#include "cmd_embed/embed_request.h"
#include "cmd_embed/grpc_status.h"
#include "config/config.h"
#include "core/io.h"
#include "core/result.h"
#include "embedding/result_document.h"
#include "tamlo/v1/embed.pb.h"

namespace tamlo::embed {

// Dials `address`, makes the call and prints its outcome; returns the exit status.
int runGrpcEmbed(const EmbedRequest& request, const std::vector<std::string>& texts, const config::Config& cfg, Io io);

// The first value of trailer `key` (compared in lower case, as metadata keys travel), or "" when the
// trailer is absent or has no value.
std::string firstTrailerVal(const std::multimap<grpc::string_ref, grpc::string_ref>& trailers, std::string_view key);

}  // namespace tamlo::embed
