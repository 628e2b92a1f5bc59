// Reading a stored or issued X.509 certificate: only the facts the program shows or decides on.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::crypto {

struct CertificateInfo {
  std::string commonName;  // the subject's common name, UTF-8; empty when it has none
  std::string serialHex;   // lower-case hexadecimal, no leading zeros, "-" first when negative
  std::chrono::sys_seconds notAfter;
};

// Decodes the first PEM block of `pem`, whatever its type, and parses its bytes as one DER certificate.
// A later block is never tried: a file that starts with a key is not a certificate file.
Result<CertificateInfo> parseFirstPemCertificate(std::string_view pem);

// Whether `keyPem` holds the private key of the first certificate of `certPem`.
bool keyMatchesCertificate(std::string_view keyPem, std::string_view certPem);

// Whether a certificate of `caPem` issued and signed one of the certificates of `certPem`: the client
// certificate itself, or a link of the chain sent with it.
bool issuedBy(std::string_view certPem, std::string_view caPem);

}  // namespace tamlo::crypto
