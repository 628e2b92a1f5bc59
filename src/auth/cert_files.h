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

// Writes the key, the certificate and the CA certificate into `dir` under temporary names, and renames
// them into place only once all three are written: a failed write (a full disk) leaves the earlier set
// as it was. The key file always ends up readable by its owner alone, also when an older key file had a
// wider mode; the certificates keep an existing file's mode and are created world-readable.
Status storeCertFiles(const std::string& dir, const CertFiles& files);

}  // namespace tamlo::auth
