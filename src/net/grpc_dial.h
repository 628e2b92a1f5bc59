// The gRPC connection to the embedding endpoints. This is the only place that builds channels and
// credentials: plaintext, TLS authenticated by API key, or mutual TLS with a client certificate.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace grpc {
class Channel;
}

namespace tamlo::net {

// How the connection authenticates; the status lines show it as a marker.
inline constexpr int kAuthMutualTls = 1;
inline constexpr int kAuthApiKey = 2;

// 64 MiB instead of the library's 4 MiB: a batch of long vectors is larger than that.
inline constexpr int kMaxReceiveBytes = 64 * 1024 * 1024;

// The configured credentials as the dialler needs them; file paths are ready to open ("~" expanded).
struct DialCredentials {
  std::string certFile;
  std::string keyFile;
  std::string caFile;
  bool hasApiKey = false;
};

struct GrpcConnection {
  // Closed when the last reference goes.
  std::shared_ptr<grpc::Channel> channel;
  int authMode = 0;
};

// Creates the channel for `address` (host:port) without contacting the server: name resolution,
// connection and handshake happen in the first call, and so do their failures. `useTLS` is the
// address's transport class (config::targetUsesTLS). With TLS, a client certificate is used when
// cert, key and ca are all named and the cert file exists (authMode 1, trusting only that CA); else the
// API key mode trusts the system roots plus the built-in root CA (authMode 2). The API key itself is
// not sent here: callers attach it to each call.
Result<GrpcConnection> dial(std::string_view address, bool useTLS, const DialCredentials& credentials);

}  // namespace tamlo::net
