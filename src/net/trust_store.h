// The TLS client context of every HTTPS request, made once per process. Trust follows the OpenSSL
// convention: the certificate file is SSL_CERT_FILE, the hashed certificate folders are SSL_CERT_DIR
// (colon-separated), each falling back to the system's roots when unset. The system roots are read from
// the hashed folder /etc/ssl/certs, so a handshake loads only the certificates its chain needs instead of
// decoding the whole bundle; SSL_CERT_FILE, when set, is decoded once.
#pragma once

#include <openssl/ssl.h>

namespace tamlo::net {

inline constexpr const char* kSystemCertDir = "/etc/ssl/certs";

// Never null (an allocation failure aborts). Peer verification is on; the caller sets the host to check.
SSL_CTX* httpsContext();

// The names a certificate is valid for, recorded during a handshake whose host check failed ("a, b"), or
// empty. Only meaningful after the handshake of `ssl` returned.
const char* mismatchNames(const SSL* ssl);

}  // namespace tamlo::net
