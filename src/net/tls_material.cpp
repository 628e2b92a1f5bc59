#include "net/tls_material.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>

#include "core/read_file.h"
#include "crypto/mem_bio.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pem_block.h"

namespace tamlo::net {
namespace {

using crypto::PemBlockView;
using crypto::Pkey;
using crypto::X509Ptr;

// Whether `der` has the outer shape of a certificate: one SEQUENCE whose length covers exactly the bytes
// there are. System stores hold hundreds of certificates, and decoding each fully costs about as much as
// the handshake's own loading of them; the shape is what tells a truncated or garbled entry apart.
bool hasCertificateShape(const unsigned char* der, long length) {
  if (length < 2 || der[0] != 0x30) return false;
  long header = 2;
  long content = der[1];
  if (content & 0x80) {
    const int bytes = content & 0x7F;
    if (bytes < 1 || bytes > 4 || length < 2 + bytes) return false;
    content = 0;
    for (int i = 0; i < bytes; ++i) content = (content << 8) | der[2 + i];
    header += bytes;
  }
  return header + content == length;
}

// Collects root certificates as PEM, each distinct one once: a certificate folder usually reaches every
// file twice, by its name and by its hash link, and often repeats the bundle too.
class RootCollector {
 public:
  void addPem(std::string_view pem) {
    crypto::forEachPemBlock(pem, [this](const PemBlockView& block) {
      if (block.type != "CERTIFICATE" || !block.headers.empty() || !hasCertificateShape(block.der, block.length)) {
        return true;
      }
      if (!seen_.emplace(reinterpret_cast<const char*>(block.der), static_cast<size_t>(block.length)).second) {
        return true;
      }
      crypto::Bio bio = crypto::newMemBio();
      if (bio && PEM_write_bio(bio.get(), "CERTIFICATE", "", block.der, block.length) > 0) {
        pem_ += crypto::bioText(bio.get());
      }
      ERR_clear_error();
      return true;
    });
  }

  void addFolder(const std::filesystem::path& dir) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code typeError;
      if (!it->is_regular_file(typeError) || isLinkWithinFolder(*it)) continue;
      if (auto text = readWholeFile(it->path().string())) addPem(*text);
    }
  }

  std::string take() { return std::move(pem_); }

 private:
  // The hash-named links of a certificate folder point at files beside them, read under their own names.
  static bool isLinkWithinFolder(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_symlink(ec)) return false;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
    return !ec && !target.has_parent_path();
  }

  std::unordered_set<std::string> seen_;
  std::string pem_;
};

const char* nonEmptyEnv(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

}  // namespace

std::string pemCertificates(std::string_view pem, int* count) {
  std::string out;
  int kept = 0;
  crypto::forEachPemBlock(pem, [&](const PemBlockView& block) {
    // An encrypted or annotated block is not a plain certificate, whatever its type says.
    if (block.type != "CERTIFICATE" || !block.headers.empty()) return true;
    const unsigned char* p = block.der;
    X509Ptr cert(d2i_X509(nullptr, &p, block.length));
    if (!cert || p != block.der + block.length) {
      ERR_clear_error();
      return true;
    }
    crypto::Bio bio = crypto::newMemBio();
    if (!bio || PEM_write_bio_X509(bio.get(), cert.get()) != 1) {
      ERR_clear_error();
      return true;
    }
    out += crypto::bioText(bio.get());
    ++kept;
    return true;
  });
  if (count != nullptr) *count = kept;
  return out;
}

std::string systemRootsPem() {
  const char* file = nonEmptyEnv("SSL_CERT_FILE");
  const char* dirs = nonEmptyEnv("SSL_CERT_DIR");
  RootCollector roots;
  if (file == nullptr && dirs == nullptr) {
    if (auto text = readWholeFile(X509_get_default_cert_file())) {
      roots.addPem(*text);
    } else {
      // No bundle: fall back to the folder of single certificates that OpenSSL would search.
      roots.addFolder(X509_get_default_cert_dir());
    }
    return roots.take();
  }
  if (file != nullptr) {
    if (auto text = readWholeFile(file)) roots.addPem(*text);
  }
  if (dirs != nullptr) {
    std::string_view rest(dirs);
    while (!rest.empty()) {
      const size_t colon = rest.find(':');
      const std::string_view dir = rest.substr(0, colon);
      if (!dir.empty()) roots.addFolder(std::filesystem::path(std::string(dir)));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return roots.take();
}

Result<KeyPair> loadKeyPair(const std::string& certFile, const std::string& keyFile) {
  auto certText = readWholeFile(certFile);
  if (!certText) return makeError(certText.error());
  auto keyText = readWholeFile(keyFile);
  if (!keyText) return makeError(keyText.error());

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
    return makeError("tls: private key does not match public key");
  }
  pair.privateKeyPem = std::move(*keyText);
  return pair;
}

}  // namespace tamlo::net
