// Whether a server's certificate chain is trusted for the host it was dialled as: the roots HTTPS trusts
// (net/trust_roots.h) plus extra roots of our own. They are looked up lazily: a hashed certificate folder
// is consulted by the issuer's name, so a check reads the one or two files it needs instead of decoding the
// whole store, which costs more than the rest of a small call.
#pragma once

#include <memory>
#include <string_view>

#include "core/result.h"

namespace tamlo::net {

class ServerTrust {
 public:
  // The roots in force for this process, with `extraRootsPem` (the built-in root CA) trusted besides
  // them. The environment is read and SSL_CERT_FILE decoded here, once; folders are consulted only by
  // check(). An error when `extraRootsPem` holds no certificate that parses.
  static Result<std::shared_ptr<const ServerTrust>> fromSystem(std::string_view extraRootsPem);

  ~ServerTrust();
  ServerTrust(const ServerTrust&) = delete;
  ServerTrust& operator=(const ServerTrust&) = delete;

  // Success when `chainPem` (the server's certificate first, then what it sent to chain it) leads to a
  // trusted root and the server's certificate names `host` (a DNS name or an IP literal); else
  // "certificate verify failed: REASON" with OpenSSL's reason. Safe to call from several threads.
  Status check(std::string_view chainPem, std::string_view host) const;

 private:
  class Stores;
  explicit ServerTrust(std::unique_ptr<Stores> stores);
  std::unique_ptr<Stores> stores_;
};

}  // namespace tamlo::net
