#include "crypto/certificate.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <memory>
#include <vector>

#include "crypto/mem_bio.h"
#include "crypto/openssl_error.h"
#include "crypto/openssl_ptr.h"
#include "crypto/pem_block.h"

namespace tamlo::crypto {

namespace {

// The last common name wins, as a reader filling one field from the sequence of names leaves it.
std::string commonNameOf(X509* cert) {
  X509_NAME* subject = X509_get_subject_name(cert);
  int index = -1;
  int last = -1;
  while ((index = X509_NAME_get_index_by_NID(subject, NID_commonName, index)) >= 0) last = index;
  if (last < 0) return {};
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last));
  unsigned char* utf8 = nullptr;
  const int length = ASN1_STRING_to_UTF8(&utf8, value);
  if (length < 0) {
    ERR_clear_error();
    return {};
  }
  std::unique_ptr<unsigned char, OpensslFree> owned(utf8);
  return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
}

Result<std::string> serialHexOf(X509* cert) {
  BnPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr));
  if (!bn) return makeError(opensslError("certificate serial"));
  std::unique_ptr<char, OpensslFree> hex(BN_bn2hex(bn.get()));
  if (!hex) return makeError(opensslError("certificate serial"));
  std::string_view digits(hex.get());
  std::string out;
  if (digits.starts_with('-')) {
    out += '-';
    digits.remove_prefix(1);
  }
  // Whole bytes come out of the library; the leading zero nibble of a byte is not part of the number.
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  for (char c : digits) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Result<std::chrono::sys_seconds> notAfterOf(X509* cert) {
  struct tm when {};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &when) != 1) {
    return makeError(opensslError("certificate validity"));
  }
  using namespace std::chrono;
  const year_month_day date{year{when.tm_year + 1900}, month{static_cast<unsigned>(when.tm_mon + 1)},
                            day{static_cast<unsigned>(when.tm_mday)}};
  return sys_seconds{sys_days{date}} + hours{when.tm_hour} + minutes{when.tm_min} + seconds{when.tm_sec};
}

// Every CERTIFICATE block of `pem` that parses, in order.
std::vector<X509Ptr> certificatesOf(std::string_view pem) {
  std::vector<X509Ptr> certs;
  forEachPemBlock(pem, [&](const PemBlockView& block) {
    const unsigned char* cursor = block.der;
    if (block.type == "CERTIFICATE") {
      if (X509Ptr cert(d2i_X509(nullptr, &cursor, block.length)); cert) certs.push_back(std::move(cert));
    }
    return true;
  });
  ERR_clear_error();
  return certs;
}

}  // namespace

bool keyMatchesCertificate(std::string_view keyPem, std::string_view certPem) {
  const std::vector<X509Ptr> chain = certificatesOf(certPem);
  if (chain.empty()) return false;
  Bio keyBio = readOnlyBio(keyPem);
  // A password callback that refuses: an encrypted key is not one this program wrote.
  Pkey key(PEM_read_bio_PrivateKey(
      keyBio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
  const bool matches = key && X509_check_private_key(chain.front().get(), key.get()) == 1;
  ERR_clear_error();
  return matches;
}

bool issuedBy(std::string_view certPem, std::string_view caPem) {
  const std::vector<X509Ptr> chain = certificatesOf(certPem);
  bool issued = false;
  for (const X509Ptr& authority : certificatesOf(caPem)) {
    for (const X509Ptr& cert : chain) {
      issued = issued || (X509_check_issued(authority.get(), cert.get()) == X509_V_OK &&
                          X509_verify(cert.get(), X509_get0_pubkey(authority.get())) == 1);
    }
  }
  ERR_clear_error();
  return issued;
}

Result<CertificateInfo> parseFirstPemCertificate(std::string_view pem) {
  X509Ptr cert;
  std::string error = "no PEM block found";
  forEachPemBlock(pem, [&](const PemBlockView& block) {
    const unsigned char* cursor = block.der;
    cert.reset(d2i_X509(nullptr, &cursor, block.length));
    if (!cert) {
      error = opensslError("parse certificate");
    } else if (cursor != block.der + block.length) {
      cert.reset();
      error = "parse certificate: trailing data";
    }
    return false;  // only the first block counts
  });
  if (!cert) return makeError(error);

  CertificateInfo info;
  info.commonName = commonNameOf(cert.get());
  Result<std::string> serial = serialHexOf(cert.get());
  if (!serial) return propagate(serial.failure());
  info.serialHex = std::move(*serial);
  Result<std::chrono::sys_seconds> notAfter = notAfterOf(cert.get());
  if (!notAfter) return propagate(notAfter.failure());
  info.notAfter = *notAfter;
  return info;
}

}  // namespace tamlo::crypto
