// The roots a server's certificate may chain to, for HTTPS and for gRPC with an API key alike. They follow
// the platform convention: SSL_CERT_FILE stands in for the system bundle and SSL_CERT_DIR (folders
// separated by ':') for the system's hashed folder, and either one alone keeps the other's system default.
#pragma once

#include <string>
#include <vector>

namespace tamlo::net {

inline constexpr const char* kSystemCertDir = "/etc/ssl/certs";

struct TrustRoots {
  std::string file;                  // SSL_CERT_FILE; empty when the system bundle is in force
  std::vector<std::string> folders;  // SSL_CERT_DIR's folders, else the system folder
  bool systemBundle = false;         // SSL_CERT_FILE is unset

  // The folders a check looks a certificate's issuer up in, by the hash of its name. The system bundle
  // holds the same roots as the system folder, so while it is in force that folder is searched in its
  // place: a lookup reads the one or two files a chain needs, where the bundle would be decoded whole.
  std::vector<std::string> lookupFolders() const;
  // The same joined by ':', as OpenSSL's folder lookup takes them.
  std::string lookupPath() const;
};

// Read from the environment on each call; empty variables count as unset.
TrustRoots trustRootsFromEnvironment();

}  // namespace tamlo::net
