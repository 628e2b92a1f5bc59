// The result document of a gRPC embedding call: dim, embeddings, latency_ms, model, [timing], tokens. The
// `embed` command prints it, and the agent server returns the same document as a tool's result.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/result.h"
#include "embedding/embed_wire.h"
#include "tamlo/v1/embed.pb.h"

namespace tamlo::embedding {

struct CallTiming {
  int64_t totalMs = 0;
  int64_t tlsMs = 0;
  int64_t grpcMs = 0;
  int64_t engineMs = 0;
};

// The "timing" member of the result document; empty rate-limit values are left out.
struct TimingMembers {
  CallTiming call;
  std::string ratelimitLimit;
  std::string ratelimitRemaining;
  std::string ratelimitReset;
};

// Writes the result document and its line feed. `model` is the requested tier, whatever name the server
// reports. A vector component with no JSON form (NaN or an infinity) fails the whole document before
// anything is written.
Status writeResultDocument(std::ostream& out, const EmbedReply& reply, std::string_view model, int64_t latencyMs,
                           const std::optional<TimingMembers>& timing);

// The same from a parsed message.
Status writeResultDocument(std::ostream& out, const tamlo::v1::EmbedResponse& response, std::string_view model,
                           int64_t latencyMs, const std::optional<TimingMembers>& timing);

}  // namespace tamlo::embedding
