#include "net/server_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "core/read_file.h"
#include "crypto/openssl_ptr.h"
#include "net/address.h"
#include "net/tls_material.h"
#include "net/trust_roots.h"

namespace tamlo::net {
namespace {

using crypto::X509Ptr;

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
using StorePtr = std::unique_ptr<X509_STORE, StoreDeleter>;

struct StoreCtxDeleter {
  void operator()(X509_STORE_CTX* ctx) const { X509_STORE_CTX_free(ctx); }
};
struct CertStackDeleter {
  void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};

std::vector<X509Ptr> decodeCertificates(std::string_view pem) {
  std::vector<X509Ptr> certs;
  forEachCertificate(pem, [&certs](X509* cert) {
    X509_up_ref(cert);
    certs.emplace_back(cert);
  });
  return certs;
}

void addAll(X509_STORE* store, const std::vector<X509Ptr>& certs) {
  // A certificate already present is not an error worth keeping: the store simply holds it once.
  for (const X509Ptr& cert : certs) X509_STORE_add_cert(store, cert.get());
  ERR_clear_error();
}

void addHashedFolders(X509_STORE* store, const std::string& folders) {
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (lookup != nullptr) X509_LOOKUP_add_dir(lookup, folders.c_str(), X509_FILETYPE_PEM);
  ERR_clear_error();
}

// The hash-named links of a certificate folder point at files beside them, read under their own names.
bool isLinkWithinFolder(const std::filesystem::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_symlink(ec)) return false;
  const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), ec);
  return !ec && !target.has_parent_path();
}

// Every certificate of every file in `folder`, whatever the files are named: a folder that was never
// hashed (`openssl rehash`) still counts as a store.
void addFolderFiles(X509_STORE* store, const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || isLinkWithinFolder(*it)) continue;
    if (auto text = readWholeFile(it->path().string())) addAll(store, decodeCertificates(*text));
  }
}

// Errors that a store holding more of the same roots could have avoided.
bool missingIssuer(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN;
}

}  // namespace

// Two stores over one set of roots. The lazy one holds the extra roots and SSL_CERT_FILE, and looks the
// folders up by issuer hash. The complete one also reads every file of the folders by name, and the
// system bundle while it is in force; it is built only when the lazy one cannot finish a chain, so a
// folder that was never hashed, or a root present only in the bundle, is trusted all the same.
class ServerTrust::Stores {
 public:
  Stores(std::vector<X509Ptr> extra, std::vector<X509Ptr> fileRoots, TrustRoots roots)
      : extra_(std::move(extra)), fileRoots_(std::move(fileRoots)), roots_(std::move(roots)), lazy_(newStore(false)) {}

  int verify(X509* leaf, STACK_OF(X509) * untrusted, std::string_view host) const {
    const int error = verifyWith(lazy_.get(), leaf, untrusted, host);
    if (!missingIssuer(error) || (roots_.folders.empty() && !roots_.systemBundle)) return error;
    std::call_once(completeOnce_, [this] { complete_ = newStore(true); });
    return verifyWith(complete_.get(), leaf, untrusted, host);
  }

 private:
  StorePtr newStore(bool complete) const {
    StorePtr store(X509_STORE_new());
    if (!store) return store;
    addAll(store.get(), extra_);
    addAll(store.get(), fileRoots_);
    if (const std::string lookup = roots_.lookupPath(); !lookup.empty()) addHashedFolders(store.get(), lookup);
    if (!complete) return store;
    for (const std::string& folder : roots_.folders) addFolderFiles(store.get(), folder);
    if (roots_.systemBundle) {
      if (auto bundle = readWholeFile(X509_get_default_cert_file())) addAll(store.get(), decodeCertificates(*bundle));
    }
    return store;
  }

  static int verifyWith(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, std::string_view host) {
    std::unique_ptr<X509_STORE_CTX, StoreCtxDeleter> ctx(X509_STORE_CTX_new());
    if (!ctx || store == nullptr || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) {
      ERR_clear_error();
      return X509_V_ERR_OUT_OF_MEM;
    }
    // The purpose and name checks a TLS client applies to the server it reached.
    X509_STORE_CTX_set_default(ctx.get(), "ssl_server");
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    const std::string name(host);
    if (parseIp(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      X509_VERIFY_PARAM_set1_host(param, name.data(), name.size());
    }
    const int rc = X509_verify_cert(ctx.get());
    const int error = rc == 1 ? X509_V_OK : X509_STORE_CTX_get_error(ctx.get());
    ERR_clear_error();
    return rc == 1 ? X509_V_OK : (error == X509_V_OK ? X509_V_ERR_UNSPECIFIED : error);
  }

  std::vector<X509Ptr> extra_;
  std::vector<X509Ptr> fileRoots_;
  TrustRoots roots_;
  StorePtr lazy_;
  mutable std::once_flag completeOnce_;
  mutable StorePtr complete_;
};

Result<std::shared_ptr<const ServerTrust>> ServerTrust::fromSystem(std::string_view extraRootsPem) {
  std::vector<X509Ptr> extra = decodeCertificates(extraRootsPem);
  if (extra.empty()) return makeError("no certificate among the extra roots");

  TrustRoots roots = trustRootsFromEnvironment();
  std::vector<X509Ptr> fileRoots;
  if (!roots.file.empty()) {
    if (auto text = readWholeFile(roots.file)) fileRoots = decodeCertificates(*text);
  }
  auto stores = std::make_unique<Stores>(std::move(extra), std::move(fileRoots), std::move(roots));
  return std::shared_ptr<const ServerTrust>(new ServerTrust(std::move(stores)));
}

ServerTrust::ServerTrust(std::unique_ptr<Stores> stores) : stores_(std::move(stores)) {}
ServerTrust::~ServerTrust() = default;

Status ServerTrust::check(std::string_view chainPem, std::string_view host) const {
  std::vector<X509Ptr> chain = decodeCertificates(chainPem);
  if (chain.empty()) return makeError("certificate verify failed: no server certificate");
  std::unique_ptr<STACK_OF(X509), CertStackDeleter> untrusted(sk_X509_new_null());
  for (size_t i = 1; i < chain.size(); ++i) {
    if (untrusted && sk_X509_push(untrusted.get(), chain[i].get()) > 0) X509_up_ref(chain[i].get());
  }
  const int error = stores_->verify(chain.front().get(), untrusted.get(), host);
  if (error == X509_V_OK) return Status::success();
  return makeError(std::string("certificate verify failed: ") + X509_verify_cert_error_string(error));
}

}  // namespace tamlo::net
