// PKCS#10 certificate signing requests for the client's Ed25519 key.
#pragma once

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::crypto {

// A request whose subject holds only the organisation `organization` (the issuer chooses the common
// name), with no extensions or alternative names, signed with the key itself (pure Ed25519), as PEM of
// type CERTIFICATE REQUEST.
Result<std::string> makeCsrPem(EVP_PKEY* key, std::string_view organization);

}  // namespace tamlo::crypto
