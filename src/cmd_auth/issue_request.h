// The issuance call: the signing request goes to the issuer with the API key as a bearer token, and the
// issued certificate comes back with the issuing CA's certificate.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::auth {

struct IssueResponse {
  std::string certPem;  // "cert_pem"
  std::string caPem;    // "ca_pem"
  std::string serial;   // "serial", as the issuer writes it
  std::string certId;   // "cert_id": read for completeness, not used
};

// POSTs {"csr": PEM} to `controlUrl` + "/api/certs/issue" (joined as given: a trailing slash stays) with a
// 30-second overall limit. Anything but status 200 is an error "server returned N: BODY".
Result<IssueResponse> requestCertificate(std::string_view controlUrl, std::string_view apiKey, std::string_view csrPem);

// The response body read into the record: member names match without regard to case, unknown members are
// ignored, missing or null ones stay empty, and a member of the wrong type is a decoding error.
Result<IssueResponse> decodeIssueResponse(std::string_view body);

}  // namespace tamlo::auth
