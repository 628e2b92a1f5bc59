// The three files of a client certificate under ~/.tamlo/: the private key, the issued certificate and
// the issuing CA's certificate. They are used together, so they are replaced together: each lives in a
// folder of its own per issuance (".certs-XXXXXX"), the link "certs" names the folder in use, and the three
// usual names are links through it ("client.key" -> "certs/client.key"). One rename of "certs" switches
// the whole set; every reader that names the files by their usual paths sees the old set or the new one.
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

// Makes `files` the set in `dir`, all three at once. The new set is written and flushed in a folder of its
// own, then made current by one rename; any failure before that removes it and leaves the earlier set as
// it was. The key is readable by its owner alone; the certificates keep the mode the stored ones had, else
// are world-readable. Holds the folder's lock, so two runs never switch at the same time.
Status storeCertFiles(const std::string& dir, const CertFiles& files);

// Removes what a run that was killed may have left in `dir`: set folders that are not the current one (a
// private key among them) and temporary names. Best effort: what cannot be removed now is tried again by
// the next run.
void removeStaleStaging(const std::string& dir);

}  // namespace tamlo::auth
