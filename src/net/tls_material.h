// The PEM material a TLS connection of the gRPC channel is built from: trusted roots and the client's
// key pair. The channel takes PEM text and only judges it at the first handshake, so everything is
// checked here first, where a bad file can still be named in a message.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::net {

// The certificates of `pem` that parse, each as a PEM "CERTIFICATE" block, concatenated. Blocks of
// other types and certificates that do not parse are skipped, so one bad entry in a bundle costs only
// itself. `count` receives the number kept.
std::string pemCertificates(std::string_view pem, int* count = nullptr);

// The system's trusted roots as PEM: SSL_CERT_FILE and the files of the SSL_CERT_DIR folders
// (colon-separated) when either variable is set, else the system bundle. Each distinct certificate once;
// entries without a certificate's outer shape are dropped without a full decode. Empty when nothing can
// be read.
std::string systemRootsPem();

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
