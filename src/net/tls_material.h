// The certificates and keys TLS connections are built from: certificates read out of PEM text, and the
// client's key pair for mutual TLS. The gRPC channel takes PEM text and only judges it at the first
// handshake, so everything is checked here first, where a bad file can still be named in a message.
#pragma once

#include <openssl/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::net {

// Calls `visit` with each certificate of `pem` that parses, in order; the certificate is valid only during
// the call. Blocks of other types, annotated blocks and certificates that do not parse are skipped.
void forEachCertificate(std::string_view pem, const std::function<void(X509*)>& visit);

// The certificates of `pem` that parse, each as a PEM "CERTIFICATE" block, concatenated. Blocks of
// other types and certificates that do not parse are skipped, so one bad entry in a bundle costs only
// itself. `count` receives the number kept.
std::string pemCertificates(std::string_view pem, int* count = nullptr);

struct KeyPair {
  std::string certChainPem;
  std::string privateKeyPem;
};

// The client certificate (with any chain after it) and its private key, checked to belong together.
// Errors read "open PATH: reason", "tls: failed to find any PEM data in certificate input",
// "tls: failed to find any PEM data in key input", "tls: failed to parse private key" or
// "tls: private key does not match public key".
Result<KeyPair> loadKeyPair(const std::string& certFile, const std::string& keyFile);

}  // namespace tamlo::net
