#include "net/trust_store.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "net/trust_roots.h"

namespace tamlo::net {

namespace {

void freeNames(void* /*parent*/, void* ptr, CRYPTO_EX_DATA* /*ad*/, int /*idx*/, long /*argl*/, void* /*argp*/) {
  OPENSSL_free(ptr);
}

int namesIndex() {
  static const int kIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeNames);
  return kIndex;
}

std::string sanText(const GENERAL_NAME* name) {
  if (name->type == GEN_DNS) {
    const ASN1_STRING* dns = name->d.dNSName;
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(dns)),
                       static_cast<size_t>(ASN1_STRING_length(dns)));
  }
  const ASN1_OCTET_STRING* ip = name->d.iPAddress;
  const int length = ASN1_STRING_length(ip);
  char text[INET6_ADDRSTRLEN] = {};
  if (length != 4 && length != 16) return {};
  inet_ntop(length == 4 ? AF_INET : AF_INET6, ASN1_STRING_get0_data(ip), text, sizeof text);
  return text;
}

// The certificate's names of one kind (DNS names, or IP addresses), joined by ", ".
std::string certificateNames(X509* cert, int type) {
  std::string names;
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; i < sk_GENERAL_NAME_num(sans); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(sans, i);
    if (name->type != type) continue;
    if (!names.empty()) names += ", ";
    names += sanText(name);
  }
  GENERAL_NAMES_free(sans);
  return names;
}

// A host check that failed keeps the names the certificate does hold, so the error can say what the
// server is valid for.
int onVerify(int ok, X509_STORE_CTX* store) {
  const int error = X509_STORE_CTX_get_error(store);
  if (ok == 0 && (error == X509_V_ERR_HOSTNAME_MISMATCH || error == X509_V_ERR_IP_ADDRESS_MISMATCH)) {
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl != nullptr && SSL_get_ex_data(ssl, namesIndex()) == nullptr) {
      const std::string names = certificateNames(X509_STORE_CTX_get_current_cert(store),
                                                 error == X509_V_ERR_IP_ADDRESS_MISMATCH ? GEN_IPADD : GEN_DNS);
      SSL_set_ex_data(ssl, namesIndex(), OPENSSL_strdup(names.c_str()));
    }
  }
  return ok;
}

SSL_CTX* makeContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) std::abort();
  namesIndex();  // taken before any connection exists
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, onVerify);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  const TrustRoots roots = trustRootsFromEnvironment();
  // A file that cannot be read trusts nothing rather than failing here: the handshake then reports the
  // unknown authority.
  if (!roots.file.empty()) X509_STORE_load_file(store, roots.file.c_str());
  if (X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir()); lookup != nullptr) {
    X509_LOOKUP_add_dir(lookup, roots.lookupPath().c_str(), X509_FILETYPE_PEM);
  }
  ERR_clear_error();
  return ctx;
}

}  // namespace

SSL_CTX* httpsContext() {
  // Made on first use, shared by every thread: an SSL_CTX is safe to create connections from concurrently.
  static SSL_CTX* const kContext = makeContext();
  return kContext;
}

const char* mismatchNames(const SSL* ssl) { return static_cast<const char*>(SSL_get_ex_data(ssl, namesIndex())); }

}  // namespace tamlo::net
