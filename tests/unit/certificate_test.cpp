/*
 * Checks certificate parsing and matching against certificates built on the fly with OpenSSL and
 * fresh Ed25519 keys. makeCertPem builds a self-signed certificate and varies one field at a time
 * through CertSpec to test parseFirstPemCertificate's serial, common name, expiry and choice of
 * PEM block. signedCertPem sets subject, issuer and signing key separately to test
 * keyMatchesCertificate and issuedBy. Each helper returns the PEM text that the parser reads back.
 */
#include "crypto/certificate.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>

#include "crypto/ed25519_key.h"
#include "crypto/mem_bio.h"

namespace tamlo::crypto {
namespace {

using namespace std::chrono;

struct CertSpec {
  std::string serialHex = "01";  // BN_hex2bn form, "-" allowed
  std::string commonName;
  int nameType = V_ASN1_UTF8STRING;
  time_t notAfter = 1791983109;  // 2026-10-14T13:05:09Z
};

// Starts from the defaults, so only the serial differs from a plain certificate.
CertSpec withSerial(std::string serialHex) {
  CertSpec spec;
  spec.serialHex = std::move(serialHex);
  return spec;
}

CertSpec withName(std::string commonName, int nameType) {
  CertSpec spec;
  spec.commonName = std::move(commonName);
  spec.nameType = nameType;
  return spec;
}

// A self-signed certificate with the fields under test, as PEM.
std::string makeCertPem(const CertSpec& spec) {
  Result<Pkey> key = generateEd25519Key();
  EXPECT_TRUE(key.ok());
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  BIGNUM* bn = nullptr;
  // BN_hex2bn allocates the number, and a leading "-" makes it negative.
  BN_hex2bn(&bn, spec.serialHex.c_str());
  std::unique_ptr<BIGNUM, decltype(&BN_free)> owned(bn, BN_free);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  X509_NAME* name = X509_get_subject_name(cert.get());
  // O=Test is always added, so the subject is never empty even when no common name is given.
  X509_NAME_add_entry_by_NID(name, NID_organizationName, MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Test"),
                             -1, -1, 0);
  if (!spec.commonName.empty()) {
    X509_NAME_add_entry_by_NID(name, NID_commonName, spec.nameType,
                               reinterpret_cast<const unsigned char*>(spec.commonName.data()),
                               static_cast<int>(spec.commonName.size()), -1, 0);
  }
  // The issuer equals the subject, which together with signing by the same key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  // notBefore is set one day (86,400 s) before notAfter.
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), spec.notAfter - 86400);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), spec.notAfter);
  X509_set_pubkey(cert.get(), key->get());
  // Ed25519 signs without a separate digest, so the digest argument is nullptr.
  EXPECT_GT(X509_sign(cert.get(), key->get(), nullptr), 0);
  Bio bio = newMemBio();
  PEM_write_bio_X509(bio.get(), cert.get());
  return bioText(bio.get());
}

TEST(ParseFirstPemCertificate, SerialAsPlainLowerCaseHex) {
  const struct {
    std::string serial, shown;
  } cases[] = {
      {"0A", "a"},  // a whole byte on the wire, one digit shown
      {"00FF", "ff"},
      {"0", "0"},
      {"-0B1C", "-b1c"},
      {"5F3A9C21E8D74B60A1F2C3D4E5F60718293A4B5C", "5f3a9c21e8d74b60a1f2c3d4e5f60718293a4b5c"},  // 20 bytes
  };
  for (const auto& c : cases) {
    Result<CertificateInfo> info = parseFirstPemCertificate(makeCertPem(withSerial(c.serial)));
    ASSERT_TRUE(info.ok()) << info.error();
    EXPECT_EQ(info->serialHex, c.shown) << c.serial;
  }
}

TEST(ParseFirstPemCertificate, CommonNameAndEndOfValidity) {
  Result<CertificateInfo> info =
      parseFirstPemCertificate("leading text is skipped\n" + makeCertPem(withName("Zoë", MBSTRING_UTF8)));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->commonName, "Zoë");
  EXPECT_EQ(info->notAfter, sys_days{2026y / October / 14} + 13h + 5min + 9s);

  // A string type other than UTF-8 comes out as UTF-8 all the same.
  info = parseFirstPemCertificate(makeCertPem(withName("host-1", V_ASN1_PRINTABLESTRING)));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->commonName, "host-1");

  info = parseFirstPemCertificate(makeCertPem(CertSpec{}));
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->commonName, "");
}

TEST(ParseFirstPemCertificate, OnlyTheFirstBlockCounts) {
  Result<Pkey> key = generateEd25519Key();
  ASSERT_TRUE(key.ok());
  Result<std::string> keyPem = privateKeyPem(key->get());
  ASSERT_TRUE(keyPem.ok());
  const std::string cert = makeCertPem(withName("x", MBSTRING_UTF8));

  // The first block is a key, and the parse fails rather than moving on to the certificate after
  // it.
  EXPECT_FALSE(parseFirstPemCertificate(*keyPem + cert).ok());  // a key first: not a certificate file
  EXPECT_TRUE(parseFirstPemCertificate(cert + *keyPem).ok());
  EXPECT_EQ(parseFirstPemCertificate("").error(), "no PEM block found");
  EXPECT_EQ(parseFirstPemCertificate("not pem at all").error(), "no PEM block found");
  // The base64 decodes, but the bytes are not a certificate, so this well-formed block fails.
  EXPECT_FALSE(parseFirstPemCertificate("-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END CERTIFICATE-----\n").ok());
  // A damaged block is not a block at all: the first well-formed one after it counts.
  EXPECT_TRUE(
      parseFirstPemCertificate("-----BEGIN CERTIFICATE-----\n!!not base64!!\n-----END CERTIFICATE-----\n" + cert).ok());
  // An END label that does not match BEGIN disqualifies the block, so the certificate after it is
  // parsed.
  EXPECT_TRUE(parseFirstPemCertificate("-----BEGIN CERTIFICATE-----\naGVsbG8=\n-----END X-----\n" + cert).ok());
}

// A certificate for `subjectKey` named O=`subject`, signed by `issuerKey` in the name O=`issuer`.
std::string signedCertPem(EVP_PKEY* subjectKey, const char* subject, EVP_PKEY* issuerKey, const char* issuer) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  auto name = [](X509_NAME* n, const char* o) {
    X509_NAME_add_entry_by_NID(n, NID_organizationName, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(o), -1, -1,
                               0);
  };
  name(X509_get_subject_name(cert.get()), subject);
  name(X509_get_issuer_name(cert.get()), issuer);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), 1700000000);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), 1900000000);
  X509_set_pubkey(cert.get(), subjectKey);
  EXPECT_GT(X509_sign(cert.get(), issuerKey, nullptr), 0);
  Bio bio = newMemBio();
  PEM_write_bio_X509(bio.get(), cert.get());
  return bioText(bio.get());
}

TEST(CertificateSet, KeyAndIssuerMustBeTheCertificatesOwn) {
  Result<Pkey> caKey = generateEd25519Key();
  Result<Pkey> otherCaKey = generateEd25519Key();
  Result<Pkey> clientKey = generateEd25519Key();
  ASSERT_TRUE(caKey.ok() && otherCaKey.ok() && clientKey.ok());
  // The CA is self-signed: its subject, issuer and signing key are all its own.
  const std::string ca = signedCertPem(caKey->get(), "CA", caKey->get(), "CA");
  // The same name with another key: only the signature tells them apart.
  const std::string otherCa = signedCertPem(otherCaKey->get(), "CA", otherCaKey->get(), "CA");
  const std::string client = signedCertPem(clientKey->get(), "Client", caKey->get(), "CA");
  Result<std::string> clientKeyPem = privateKeyPem(clientKey->get());
  Result<std::string> caKeyPem = privateKeyPem(caKey->get());
  ASSERT_TRUE(clientKeyPem.ok() && caKeyPem.ok());

  EXPECT_TRUE(keyMatchesCertificate(*clientKeyPem, client));
  // The CA key signed the client certificate but is not the key it certifies, so they do not
  // match.
  EXPECT_FALSE(keyMatchesCertificate(*caKeyPem, client));
  EXPECT_FALSE(keyMatchesCertificate("", client));
  EXPECT_FALSE(keyMatchesCertificate(*clientKeyPem, "not a certificate"));

  EXPECT_TRUE(issuedBy(client, ca));
  // Each certificate in the CA text is tried, and the real CA listed second still counts.
  EXPECT_TRUE(issuedBy(client, otherCa + ca));  // any certificate of the CA file may be the issuer
  EXPECT_FALSE(issuedBy(client, otherCa));
  EXPECT_FALSE(issuedBy(client, ""));
  // A certificate named CA but signed by the client key is not the issuer of the real CA.
  EXPECT_FALSE(issuedBy(ca, signedCertPem(clientKey->get(), "CA", clientKey->get(), "CA")));
}

}  // namespace
}  // namespace tamlo::crypto
