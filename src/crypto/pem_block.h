// PEM blocks read the forgiving way: text around the blocks is ignored and a damaged block (bad base64,
// a missing or mismatched end line) is passed over, so the scan goes on with the next block.
#pragma once

#include <functional>
#include <string_view>

namespace tamlo::crypto {

struct PemBlockView {
  std::string_view type;     // "CERTIFICATE", "PRIVATE KEY", ...
  std::string_view headers;  // RFC 1421 headers such as Proc-Type; usually empty
  const unsigned char* der;  // the decoded bytes
  long length;
};

// Calls `visit` for each well-formed block in order until it returns false. The view is valid only
// during the call.
void forEachPemBlock(std::string_view pem, const std::function<bool(const PemBlockView&)>& visit);

}  // namespace tamlo::crypto
