// The TLS client context of every HTTPS request, made once per process, trusting the roots of
// net/trust_roots.h. Folders are searched by issuer, so a handshake loads only the certificates its chain
// needs; SSL_CERT_FILE, when set, is decoded once.
#pragma once

#include <openssl/ssl.h>

namespace tamlo::net {

// Never null (an allocation failure aborts). Peer verification is on; the caller sets the host to check.
SSL_CTX* httpsContext();

// The names a certificate is valid for, recorded during a handshake whose host check failed ("a, b"), or
// empty. Only meaningful after the handshake of `ssl` returned.
const char* mismatchNames(const SSL* ssl);

}  // namespace tamlo::net
