#include "net/server_trust.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "build_settings.h"
#include "crypto/ed25519_key.h"
#include "crypto/mem_bio.h"
#include "crypto/openssl_ptr.h"
#include "test_support.h"

namespace tamlo::net {
namespace {

using testing_support::ScopedEnv;
using testing_support::TempDir;

struct Issued {
  crypto::X509Ptr cert;
  crypto::Pkey key;
  std::string pem;
};

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  ASSERT_NE(ext, nullptr);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `commonName`, signed by `issuer` (self-signed without one): a CA when `altNames` is
// empty, else a server certificate for those subject alternative names.
Issued issue(const std::string& commonName, const Issued* issuer, const char* altNames = "") {
  Issued out;
  out.key = crypto::generateEd25519Key().value();
  out.cert.reset(X509_new());
  X509* cert = out.cert.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
  X509_NAME_add_entry_by_NID(X509_get_subject_name(cert), NID_commonName, MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer->cert.get() : cert;
  X509_set_issuer_name(cert, X509_get_subject_name(signer));
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, out.key.get());
  if (*altNames == '\0') {
    addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert, signer, NID_key_usage, "critical,keyCertSign");
  } else {
    addExtension(cert, signer, NID_subject_alt_name, altNames);
  }
  X509_sign(cert, issuer != nullptr ? issuer->key.get() : out.key.get(), nullptr);
  crypto::Bio bio = crypto::newMemBio();
  PEM_write_bio_X509(bio.get(), cert);
  out.pem = crypto::bioText(bio.get());
  return out;
}

class ServerTrustTest : public ::testing::Test {
 protected:
  ServerTrustTest()
      : ca_(issue("Test CA", nullptr)),
        other_(issue("Other CA", nullptr)),
        server_(issue("server", &ca_, "DNS:localhost,IP:127.0.0.1")),
        dir_("server-trust") {}

  std::string write(const std::string& name, const std::string& text) {
    const std::filesystem::path path = dir_.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }

  // The verdict for the server's chain under the given environment, with the built-in root CA as the
  // extra root.
  std::string verdict(std::optional<std::string> certFile, std::optional<std::string> certDir,
                      const std::string& host = "localhost", const std::string& extra = build::kRootCaPem) {
    ScopedEnv file("SSL_CERT_FILE", std::move(certFile));
    ScopedEnv dir("SSL_CERT_DIR", std::move(certDir));
    auto trust = ServerTrust::fromSystem(extra);
    if (!trust) return "create: " + trust.error();
    const Status checked = (*trust)->check(server_.pem, host);
    return checked ? "ok" : checked.error();
  }

  Issued ca_, other_, server_;
  TempDir dir_;
};

// The store SSL_CERT_FILE names: its certificates are trusted, a damaged entry costs only itself.
TEST_F(ServerTrustTest, CertFileAndNames) {
  std::string truncated = other_.pem;
  truncated.erase(truncated.find("-----END") - 9, 8);  // a few base64 characters fewer: a shorter DER
  const std::string roots = write("roots.pem", other_.pem + truncated + ca_.pem);
  const struct {
    std::string host, expected;
  } cases[] = {
      {"localhost", "ok"},
      {"127.0.0.1", "ok"},
      {"example.com", "certificate verify failed: hostname mismatch"},
      {"127.0.0.2", "certificate verify failed: IP address mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(roots, std::nullopt, c.host), c.expected) << c.host;
}

TEST_F(ServerTrustTest, WhichRootsCount) {
  const std::string otherFile = write("other.pem", other_.pem);
  const std::string unhashed = std::filesystem::path(write("plain/ca.pem", ca_.pem)).parent_path();
  // A hashed folder holds the CA under its subject hash only, the way lookups find it.
  char hashName[16];
  std::snprintf(hashName, sizeof hashName, "%08lx.0", X509_subject_name_hash(ca_.cert.get()));
  const std::string hashedDir = std::filesystem::path(write(std::string("hashed/") + hashName, ca_.pem)).parent_path();
  const std::string unknownIssuer = "certificate verify failed: unable to get local issuer certificate";

  EXPECT_EQ(verdict(otherFile, std::nullopt), unknownIssuer);
  EXPECT_EQ(verdict(std::nullopt, hashedDir), "ok");
  EXPECT_EQ(verdict(std::nullopt, unhashed), "ok");  // files are read by name when a lookup finds nothing
  EXPECT_EQ(verdict(otherFile, "/nonexistent:" + hashedDir), "ok");
  EXPECT_EQ(verdict(otherFile, std::nullopt, "localhost", ca_.pem), "ok");  // the extra roots count too
  EXPECT_EQ(verdict(otherFile, std::nullopt, "localhost", "no PEM here"),
            "create: no certificate among the extra roots");
}

}  // namespace
}  // namespace tamlo::net
