#include "net/grpc_dial.h"

#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>
#include <sys/stat.h>

#include <string>

#include "build_settings.h"
#include "core/read_file.h"
#include "net/address.h"
#include "net/server_trust.h"
#include "net/tls_material.h"

namespace tamlo::net {
namespace {

// The library logs failures (handshakes, refused connections) on standard error by itself; here every
// failure reaches the user once, through the call's status, and standard error carries only our lines.
void silenceLibraryLog() {
  gpr_set_log_function([](gpr_log_func_args*) {});
}

bool isLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  const auto ip = parseIp(host);
  return ip && ip->loopback;
}

grpc::ChannelArguments channelArguments(std::string_view host) {
  grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxReceiveBytes);
  // Keep-alive holds the connection through long folder runs and notices a dead peer, which matters
  // because calls carry no deadline. The library stops pinging an idle connection after two pings
  // unless told otherwise.
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 20000);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 10000);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  // Reads start at 256 KiB instead of 8 KiB: a batch of long vectors is a megabyte or more, and every
  // read is a system call of its own.
  args.SetInt(GRPC_ARG_TCP_READ_CHUNK_SIZE, 256 * 1024);
  // A DNS name may resolve to several addresses, IPv6 ones first when the host can reach them
  // (RFC 6724 order); each is tried in turn, and a connection attempt that hangs gives up after
  // 10 seconds so the next address gets its chance (docs/grpc-connection.md).
  if (!host.empty() && !parseIp(host)) args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 10000);
  // A proxy cannot reach the caller's own machine.
  if (isLoopbackHost(host)) args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return args;
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

GrpcConnection connection(std::string_view address, const std::shared_ptr<grpc::ChannelCredentials>& creds,
                          const grpc::ChannelArguments& args, int authMode) {
  silenceLibraryLog();
  return GrpcConnection{grpc::CreateCustomChannel(std::string(address), creds, args), authMode};
}

Result<GrpcConnection> dialMutualTls(std::string_view address, const grpc::ChannelArguments& args,
                                     const std::string& cert, const std::string& key, const std::string& ca) {
  auto pair = loadKeyPair(cert, key);
  if (!pair) return propagate(pair.failure(), "load client cert: ");
  auto caText = readWholeFile(ca);
  if (!caText) return propagate(caText.failure(), "read CA cert: ");
  int count = 0;
  std::string roots = pemCertificates(*caText, &count);
  if (count == 0) return makeError("invalid CA certificate");

  grpc::SslCredentialsOptions options;
  // Only the configured CA: a client holding a certificate talks to its own deployment, never to a
  // server that merely has a publicly trusted certificate.
  options.pem_root_certs = std::move(roots);
  options.pem_private_key = std::move(pair->privateKeyPem);
  options.pem_cert_chain = std::move(pair->certChainPem);
  return connection(address, grpc::SslCredentials(options), args, kAuthMutualTls);
}

// The server check of the API-key mode, run by the library once the handshake has given it the server's
// chain. Handing the library the roots as PEM instead would have it decode the whole system store before
// every connection, once per resolved address; here roots are looked up only as a chain needs them.
class ServerChainCheck final : public grpc::experimental::ExternalCertificateVerifier {
 public:
  ServerChainCheck(std::shared_ptr<const ServerTrust> trust, std::string host)
      : trust_(std::move(trust)), host_(std::move(host)) {}

  bool Verify(grpc::experimental::TlsCustomVerificationCheckRequest* request,
              std::function<void(grpc::Status)> /*callback*/, grpc::Status* syncStatus) override {
    grpc::string_ref chain = request->peer_cert_full_chain();
    if (chain.empty()) chain = request->peer_cert();
    std::string host = host_;
    if (host.empty()) {
      const std::string target(request->target_name().data(), request->target_name().size());
      const auto split = splitHostPort(target);
      host = split ? split->host : target;
    }
    const Status checked = trust_->check(std::string_view(chain.data(), chain.size()), host);
    *syncStatus = checked ? grpc::Status::OK : grpc::Status(grpc::StatusCode::UNAUTHENTICATED, checked.error());
    return true;  // decided here, synchronously
  }

  void Cancel(grpc::experimental::TlsCustomVerificationCheckRequest* /*request*/) override {}

 private:
  std::shared_ptr<const ServerTrust> trust_;
  std::string host_;
};

// The system's roots plus the built-in root CA, read from the environment once per process whatever the
// number of channels and addresses.
const Result<std::shared_ptr<const ServerTrust>>& apiKeyTrust() {
  static const Result<std::shared_ptr<const ServerTrust>> kTrust = ServerTrust::fromSystem(build::kRootCaPem);
  return kTrust;
}

Result<GrpcConnection> dialApiKeyTls(std::string_view address, grpc::ChannelArguments args, const std::string& host) {
  const auto& trust = apiKeyTrust();
  if (!trust) return makeError("invalid embedded Istrel Root CA");
  if (!host.empty()) args.SetSslTargetNameOverride(host);
  grpc::experimental::TlsChannelCredentialsOptions options;
  // The library's own chain check would need every root loaded up front; ServerChainCheck makes the same
  // check, name included, and the connection fails unless it passes.
  options.set_verify_server_certs(false);
  // Without roots of its own the library would load and decode the system bundle anyway, though it
  // checks nothing with it; the built-in root CA is one certificate.
  options.set_certificate_provider(
      std::make_shared<grpc::experimental::StaticDataCertificateProvider>(std::string(build::kRootCaPem)));
  options.watch_root_certs();
  options.set_certificate_verifier(
      grpc::experimental::ExternalCertificateVerifier::Create<ServerChainCheck>(*trust, host));
  return connection(address, grpc::experimental::TlsCredentials(options), args, kAuthApiKey);
}

}  // namespace

Result<GrpcConnection> dial(std::string_view address, bool useTLS, const DialCredentials& credentials) {
  const auto split = splitHostPort(address);
  const std::string host = split ? split->host : std::string();
  const grpc::ChannelArguments args = channelArguments(host);
  if (useTLS) {
    const std::string& cert = credentials.certFile;
    if (!cert.empty() && !credentials.keyFile.empty() && !credentials.caFile.empty() && fileExists(cert)) {
      return dialMutualTls(address, args, cert, credentials.keyFile, credentials.caFile);
    }
    if (credentials.hasApiKey) return dialApiKeyTls(address, args, host);
    return makeError("no credentials: configure cert or api_key in ~/.tamlo/config.toml");
  }
  if (credentials.hasApiKey) return connection(address, grpc::InsecureChannelCredentials(), args, kAuthApiKey);
  return makeError("no api_key configured for plaintext target " + std::string(address));
}

}  // namespace tamlo::net
