// How every Embed call over gRPC starts, for `embed`, `embed --dir` and the agent server alike: the
// endpoint settled from the configuration, the key checked, the channel dialled, the request filled.
#pragma once

#include <grpcpp/client_context.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/config.h"
#include "core/result.h"
#include "net/grpc_dial.h"
#include "tamlo/v1/embed.grpc.pb.h"

namespace tamlo::embedding {

// Where and how to dial, settled before any I/O so a run need not carry the whole configuration.
struct EmbedEndpoint {
  std::string address;  // host:port
  bool useTLS = false;
  net::DialCredentials credentials;
  std::string apiKey;
};

EmbedEndpoint embedEndpoint(std::string_view address, const config::Config& cfg);

struct EmbedChannel {
  net::GrpcConnection connection;
  std::unique_ptr<tamlo::v1::EmbedService::Stub> stub;
  std::string bearer;  // the "authorization" value, "" when no key is configured

  // Attaches the key to one call's context.
  void authorize(grpc::ClientContext& context) const;
};

// The key is checked before dialling: the library ends the process inside a call on a key it cannot
// send. Errors carry no prefix; the caller names the step.
Result<EmbedChannel> dialEmbed(const EmbedEndpoint& endpoint);

// A request for `model` with `dim` (its low 32 bits, as on the wire), `inputType` and a fresh request id;
// the caller adds the texts.
tamlo::v1::EmbedRequest newEmbedRequest(std::string_view model, int64_t dim, std::string_view inputType);

}  // namespace tamlo::embedding
