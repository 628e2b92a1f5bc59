#include "net/tls_material.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <string>

#include "build_settings.h"

namespace tamlo::net {
namespace {

std::string commonName(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (cert == nullptr) return "";
  char cn[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  X509_free(cert);
  return cn;
}

TEST(TlsMaterial, BuiltInRootCa) {
  int count = 0;
  const std::string pem = pemCertificates(build::kRootCaPem, &count);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(commonName(pem), "Istrel Root CA");
}

TEST(TlsMaterial, BundleKeepsOnlyCertificatesThatParse) {
  const std::string ca = build::kRootCaPem;
  const std::string bundle = "# comment\n" + ca +
                             "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIA==\n-----END PRIVATE KEY-----\n"
                             "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"
                             "-----BEGIN CERTIFICATE-----\n!!not base64!!\n-----END CERTIFICATE-----\n" +
                             ca;
  int count = 0;
  const std::string kept = pemCertificates(bundle, &count);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(kept, pemCertificates(ca) + pemCertificates(ca));

  EXPECT_EQ(pemCertificates("no PEM here", &count), "");
  EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace tamlo::net
