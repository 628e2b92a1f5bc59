// OpenSSL reports failures through a per-thread error queue rather than return values; this turns the
// queue into the error text of a Result and leaves it empty for the next call.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::crypto {

// "what: reason" with the most specific reason OpenSSL queued, or "what: failed" when it queued none.
// Clears the queue.
std::string opensslError(std::string_view what);

}  // namespace tamlo::crypto
