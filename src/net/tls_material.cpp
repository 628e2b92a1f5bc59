#include "net/tls_material.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "core/read_file.h"
#include "crypto/mem_bio.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pem_block.h"

namespace tamlo::net {
namespace {

using crypto::PemBlockView;
using crypto::Pkey;
using crypto::X509Ptr;

}  // namespace

void forEachCertificate(std::string_view pem, const std::function<void(X509*)>& visit) {
  crypto::forEachPemBlock(pem, [&](const PemBlockView& block) {
    // An encrypted or annotated block is not a plain certificate, whatever its type says.
    if (block.type != "CERTIFICATE" || !block.headers.empty()) return true;
    const unsigned char* p = block.der;
    X509Ptr cert(d2i_X509(nullptr, &p, block.length));
    if (!cert || p != block.der + block.length) {
      ERR_clear_error();
      return true;
    }
    visit(cert.get());
    return true;
  });
}

std::string pemCertificates(std::string_view pem, int* count) {
  std::string out;
  int kept = 0;
  forEachCertificate(pem, [&](X509* cert) {
    crypto::Bio bio = crypto::newMemBio();
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) {
      ERR_clear_error();
      return;
    }
    out += crypto::bioText(bio.get());
    ++kept;
  });
  if (count != nullptr) *count = kept;
  return out;
}

namespace {

constexpr std::string_view kKeyMismatch = "tls: private key does not match public key";

Result<KeyPair> readKeyPair(const std::string& certFile, const std::string& keyFile) {
  auto certText = readWholeFile(certFile);
  if (!certText) return propagate(certText.failure());
  auto keyText = readWholeFile(keyFile);
  if (!keyText) return propagate(keyText.failure());

  KeyPair pair;
  int certs = 0;
  pair.certChainPem = pemCertificates(*certText, &certs);
  if (certs == 0) return makeError("tls: failed to find any PEM data in certificate input");

  bool anyBlock = false;
  crypto::forEachPemBlock(*keyText, [&](const PemBlockView&) {
    anyBlock = true;
    return false;
  });
  if (!anyBlock) return makeError("tls: failed to find any PEM data in key input");
  crypto::Bio keyBio = crypto::readOnlyBio(*keyText);
  // A password callback that refuses: an encrypted key must fail here, not prompt on the terminal.
  Pkey key(PEM_read_bio_PrivateKey(
      keyBio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  if (!key) {
    ERR_clear_error();
    return makeError("tls: failed to parse private key");
  }

  crypto::Bio certBio = crypto::readOnlyBio(pair.certChainPem);
  X509Ptr leaf(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!leaf || X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return makeError(std::string(kKeyMismatch));
  }
  pair.privateKeyPem = std::move(*keyText);
  return pair;
}

}  // namespace

Result<KeyPair> loadKeyPair(const std::string& certFile, const std::string& keyFile) {
  Result<KeyPair> pair = readKeyPair(certFile, keyFile);
  // `auth init` replaces the stored set by one rename; two reads that straddle it see a key and a
  // certificate of different issuances. Read once more: a mismatch that stays is the files' own.
  if (!pair && pair.error() == kKeyMismatch) pair = readKeyPair(certFile, keyFile);
  return pair;
}

}  // namespace tamlo::net
