// The client's identity key: Ed25519, generated on this machine, never sent anywhere.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "core/result.h"
#include "crypto/openssl_ptr.h"

namespace tamlo::crypto {

// A fresh key pair whose 32-byte seed comes straight from the kernel's cryptographic random source.
Result<Pkey> generateEd25519Key();

// The private key as PKCS#8 in a PEM block of type PRIVATE KEY.
Result<std::string> privateKeyPem(EVP_PKEY* key);

}  // namespace tamlo::crypto
