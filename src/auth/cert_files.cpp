#include "auth/cert_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/atomic_file.h"
#include "core/path.h"
#include "core/read_file.h"

namespace tamlo::auth {

namespace {

constexpr mode_t kPrivateMode = 0600;
constexpr mode_t kPublicMode = 0644;

// The replacement takes over the mode of the file it replaces, so a key file that someone widened is
// narrowed first: the new key must never be readable by others, not even for a moment.
Status narrowExistingKeyFile(const std::string& path) {
  struct stat st {};
  // Only a regular file is replaced by the write; anything else makes the write itself fail.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 07777) == kPrivateMode) {
    return Status::success();
  }
  if (::chmod(path.c_str(), kPrivateMode) != 0) return makeError("chmod " + path + ": " + errnoText(errno));
  return Status::success();
}

}  // namespace

std::string certDir(std::string_view home) { return joinPath({home, ".tamlo"}); }

Status storeCertFiles(const std::string& dir, const CertFiles& files) {
  const std::string keyPath = joinPath({dir, kKeyFile});
  if (Status s = narrowExistingKeyFile(keyPath); !s) return s;
  // All three are written in full before any is put in place: a key is useless without its certificate,
  // and a certificate without the CA that issued it, so a full disk must leave the earlier set whole.
  Result<StagedFile> key = StagedFile::stage(keyPath, files.keyPem, kPrivateMode, LinkPolicy::FollowLink);
  if (!key) return key.failure();
  Result<StagedFile> cert =
      StagedFile::stage(joinPath({dir, kCertFile}), files.certPem, kPublicMode, LinkPolicy::FollowLink);
  if (!cert) return cert.failure();
  Result<StagedFile> ca = StagedFile::stage(joinPath({dir, kCaFile}), files.caPem, kPublicMode, LinkPolicy::FollowLink);
  if (!ca) return ca.failure();
  if (Status s = key->commit(); !s) return s;
  if (Status s = cert->commit(); !s) return s;
  return ca->commit();
}

}  // namespace tamlo::auth
