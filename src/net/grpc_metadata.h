// The API key as gRPC call metadata. The library takes a metadata value only as printable ASCII and ends
// the process on anything else, so a key holding a line break, a control byte or a non-ASCII byte (one
// pasted from a document, say) must be refused before any call is made.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::net {

// The value of the "authorization" entry for `apiKey`: "Bearer " and the key, or "" when there is no key
// (no entry is sent then). A key that cannot travel as metadata gives the error
// `invalid header field value for "authorization"`, the way the HTTP calls refuse such a header.
Result<std::string> bearerMetadata(std::string_view apiKey);

}  // namespace tamlo::net
