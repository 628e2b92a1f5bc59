#include "crypto/openssl_error.h"

#include <openssl/err.h>

namespace tamlo::crypto {

std::string opensslError(std::string_view what) {
  std::string text(what);
  // The first queued entry is where the failure started; the later ones only say who passed it on.
  unsigned long first = ERR_get_error();
  ERR_clear_error();
  const char* reason = first != 0 ? ERR_reason_error_string(first) : nullptr;
  text += ": ";
  text += reason != nullptr ? reason : "failed";
  return text;
}

}  // namespace tamlo::crypto
