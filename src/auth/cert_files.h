// The three files of a client certificate under ~/.tamlo/: the private key, the issued certificate and
// the issuing CA's certificate.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::auth {

inline constexpr std::string_view kKeyFile = "client.key";
inline constexpr std::string_view kCertFile = "client.crt";
inline constexpr std::string_view kCaFile = "istrel-ca.crt";
// How messages name the folder, whatever the home directory is.
inline constexpr std::string_view kCertDirShown = "~/.tamlo/";

// "~/.tamlo" under `home`.
std::string certDir(std::string_view home);

struct CertFiles {
  std::string keyPem;
  std::string certPem;
  std::string caPem;
};

// Writes the key, then the certificate, then the CA certificate into `dir`, each replaced whole. The
// first failure stops the run and leaves the files already written in place. The key file always ends
// up readable by its owner alone, also when an older key file had a wider mode; the certificates keep an
// existing file's mode and are created world-readable.
Status storeCertFiles(const std::string& dir, const CertFiles& files);

}  // namespace tamlo::auth
