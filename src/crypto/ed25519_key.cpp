#include "crypto/ed25519_key.h"

#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <sys/random.h>

#include <array>
#include <cerrno>

#include "core/read_file.h"
#include "crypto/mem_bio.h"
#include "crypto/openssl_error.h"

namespace tamlo::crypto {

namespace {

constexpr size_t kSeedBytes = 32;

// Wipes the seed however the function is left: it is the private key.
struct SeedWiper {
  std::array<unsigned char, kSeedBytes>& seed;
  ~SeedWiper() { OPENSSL_cleanse(seed.data(), seed.size()); }
};

Status fillRandom(unsigned char* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    // Blocks only until the kernel's pool is initialised after boot, never afterwards.
    ssize_t n = ::getrandom(out + filled, size - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return makeError("read random source: " + errnoText(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return Status::success();
}

}  // namespace

Result<Pkey> generateEd25519Key() {
  std::array<unsigned char, kSeedBytes> seed{};
  SeedWiper wiper{seed};
  if (Status s = fillRandom(seed.data(), seed.size()); !s) return propagate(s.failure());
  Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!key) return makeError(opensslError("generate Ed25519 key"));
  return key;
}

Result<std::string> privateKeyPem(EVP_PKEY* key) {
  Bio bio = newMemBio();
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return makeError(opensslError("encode private key"));
  }
  return bioText(bio.get());
}

}  // namespace tamlo::crypto
