// One call of EmbedService.Embed, shared by the single request and folder embedding.
#pragma once

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

#include "tamlo/v1/embed.grpc.pb.h"

namespace tamlo::embedding {

// Issues the call. String fields must hold UTF-8; a request that does not is refused before anything is
// sent, with status Internal and "grpc: error while marshaling: ..." (the protobuf library would only
// log the fault and send the bytes anyway).
grpc::Status callEmbed(tamlo::v1::EmbedService::StubInterface& stub, grpc::ClientContext& context,
                       const tamlo::v1::EmbedRequest& request, tamlo::v1::EmbedResponse& response);

}  // namespace tamlo::embedding
