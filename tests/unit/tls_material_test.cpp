#include "net/tls_material.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "build_settings.h"
#include "crypto/ed25519_key.h"
#include "crypto/mem_bio.h"
#include "test_support.h"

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

// A self-signed certificate for `key`, as PEM.
std::string selfSignedPem(EVP_PKEY* key) {
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(cert.get()), NID_commonName, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("client"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), 1700000000);
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), 1900000000);
  X509_set_pubkey(cert.get(), key);
  EXPECT_GT(X509_sign(cert.get(), key, nullptr), 0);
  crypto::Bio bio = crypto::newMemBio();
  PEM_write_bio_X509(bio.get(), cert.get());
  return crypto::bioText(bio.get());
}

// Hands `text` to the next reader of the named pipe `path`, waiting for it to open the pipe.
void feed(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

TEST(TlsMaterial, KeyPairReadAcrossASwitchOfTheSetIsReadAgain) {
  Result<crypto::Pkey> mine = crypto::generateEd25519Key();
  Result<crypto::Pkey> other = crypto::generateEd25519Key();
  ASSERT_TRUE(mine.ok() && other.ok());
  Result<std::string> myKey = crypto::privateKeyPem(mine->get());
  Result<std::string> otherKey = crypto::privateKeyPem(other->get());
  ASSERT_TRUE(myKey.ok() && otherKey.ok());
  testing_support::TempDir tmp("tls_material_test");
  const std::string certPath = (tmp.path() / "client.crt").string();
  const std::string keyPath = (tmp.path() / "client.key").string();
  std::ofstream(certPath) << selfSignedPem(mine->get());

  // The first read of the key sees the set before a switch, the second the set the certificate is of:
  // a named pipe hands out the first, and is replaced by a new one for the second before the first read
  // ends, so the two never run together.
  ASSERT_EQ(::mkfifo(keyPath.c_str(), 0600), 0);
  std::thread writer([&] {
    const int first = ::open(keyPath.c_str(), O_WRONLY);
    EXPECT_EQ(::write(first, otherKey->data(), otherKey->size()), static_cast<ssize_t>(otherKey->size()));
    ::unlink(keyPath.c_str());
    EXPECT_EQ(::mkfifo(keyPath.c_str(), 0600), 0);
    ::close(first);
    feed(keyPath, *myKey);
  });
  Result<KeyPair> pair = loadKeyPair(certPath, keyPath);
  // Without a second read the writer would wait for a reader forever; give it one.
  const int unblock = ::open(keyPath.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  ::close(unblock);
  ASSERT_TRUE(pair.ok()) << pair.error();
  EXPECT_EQ(pair->privateKeyPem, *myKey);

  // A mismatch that stays is the files' own.
  ::unlink(keyPath.c_str());
  std::ofstream(keyPath) << *otherKey;
  pair = loadKeyPair(certPath, keyPath);
  ASSERT_FALSE(pair.ok());
  EXPECT_EQ(pair.error(), "tls: private key does not match public key");
}

}  // namespace
}  // namespace tamlo::net
