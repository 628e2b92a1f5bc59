/*
 * Reads SSL_CERT_FILE and SSL_CERT_DIR into TrustRoots and derives the issuer-lookup folders and
 * their ':'-joined path.
 */
#include "net/trust_roots.h"

#include <algorithm>
#include <string_view>

#include "core/env.h"

namespace tamlo::net {

std::vector<std::string> TrustRoots::lookupFolders() const {
  std::vector<std::string> lookup = folders;
  // The system folder is added once, even when SSL_CERT_DIR already lists it.
  if (systemBundle && std::find(lookup.begin(), lookup.end(), kSystemCertDir) == lookup.end()) {
    lookup.emplace_back(kSystemCertDir);
  }
  return lookup;
}

std::string TrustRoots::lookupPath() const {
  std::string path;
  for (const std::string& folder : lookupFolders()) {
    if (!path.empty()) path += ':';
    path += folder;
  }
  return path;
}

TrustRoots trustRootsFromEnvironment() {
  TrustRoots roots;
  const char* file = nonEmptyEnv("SSL_CERT_FILE");
  const char* dirs = nonEmptyEnv("SSL_CERT_DIR");
  if (file != nullptr) roots.file = file;
  // The system bundle is in force exactly when SSL_CERT_FILE is unset.
  roots.systemBundle = file == nullptr;
  if (dirs == nullptr) {
    roots.folders.emplace_back(kSystemCertDir);
  } else {
    std::string_view rest(dirs);
    // "a::b:" yields folders a and b; empty pieces are dropped.
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      if (const std::string_view dir = rest.substr(0, colon); !dir.empty()) roots.folders.emplace_back(dir);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return roots;
}

}  // namespace tamlo::net
