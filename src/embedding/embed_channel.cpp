#include "embedding/embed_channel.h"

#include <grpcpp/channel.h>

#include "config/address_class.h"
#include "config/dial_credentials.h"
#include "embedding/request_id.h"
#include "net/grpc_metadata.h"

namespace tamlo::embedding {

EmbedEndpoint embedEndpoint(std::string_view address, const config::Config& cfg) {
  return EmbedEndpoint{.address = std::string(address),
                       .useTLS = config::targetUsesTLS(address),
                       .credentials = config::dialCredentials(cfg),
                       .apiKey = cfg.auth.apiKey};
}

void EmbedChannel::authorize(grpc::ClientContext& context) const {
  if (!bearer.empty()) context.AddMetadata("authorization", bearer);
}

Result<EmbedChannel> dialEmbed(const EmbedEndpoint& endpoint) {
  Result<std::string> bearer = net::bearerMetadata(endpoint.apiKey);
  if (!bearer) return bearer.failure();
  Result<net::GrpcConnection> conn = net::dial(endpoint.address, endpoint.useTLS, endpoint.credentials);
  if (!conn) return conn.failure();
  EmbedChannel channel{.connection = std::move(conn).value(), .stub = nullptr, .bearer = std::move(bearer).value()};
  channel.stub = tamlo::v1::EmbedService::NewStub(channel.connection.channel);
  return channel;
}

tamlo::v1::EmbedRequest newEmbedRequest(std::string_view model, int64_t dim, std::string_view inputType) {
  tamlo::v1::EmbedRequest request;
  request.set_model(std::string(model));
  request.set_dim(static_cast<int32_t>(static_cast<uint32_t>(dim)));
  request.set_request_id(newRequestId());
  request.set_input_type(std::string(inputType));
  return request;
}

}  // namespace tamlo::embedding
