#include "crypto/csr.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "crypto/mem_bio.h"
#include "crypto/openssl_error.h"

namespace tamlo::crypto {

namespace {

struct ReqDeleter {
  void operator()(X509_REQ* req) const { X509_REQ_free(req); }
};

}  // namespace

Result<std::string> makeCsrPem(EVP_PKEY* key, std::string_view organization) {
  std::unique_ptr<X509_REQ, ReqDeleter> req(X509_REQ_new());
  if (!req) return makeError(opensslError("create certificate request"));
  // Version 1 is encoded as 0.
  if (X509_REQ_set_version(req.get(), 0) != 1) return makeError(opensslError("create certificate request"));

  // Printable ASCII goes in as a PrintableString, the encoding issuers expect for a plain organisation.
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  const std::string org(organization);
  if (X509_NAME_add_entry_by_NID(subject, NID_organizationName, V_ASN1_PRINTABLESTRING,
                                 reinterpret_cast<const unsigned char*>(org.data()), static_cast<int>(org.size()), -1,
                                 0) != 1) {
    return makeError(opensslError("set request subject"));
  }
  if (X509_REQ_set_pubkey(req.get(), key) != 1) return makeError(opensslError("set request key"));
  // Ed25519 signs the message itself: no separate digest.
  if (X509_REQ_sign(req.get(), key, nullptr) <= 0) return makeError(opensslError("sign certificate request"));

  Bio bio = newMemBio();
  if (!bio || PEM_write_bio_X509_REQ(bio.get(), req.get()) != 1) {
    return makeError(opensslError("encode certificate request"));
  }
  return bioText(bio.get());
}

}  // namespace tamlo::crypto
