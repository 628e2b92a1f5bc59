// The status lines of gRPC embedding on standard error: the success block of a single request, the
// BLOCKED block of a failed call (folder embedding prints it too) and the authentication markers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "embedding/result_document.h"

namespace tamlo::embed {

// "mTLS ✓" in green for a client certificate, "key ✓" for an API key, a red "auth ✗" otherwise.
std::string authMarker(int authMode);

using embedding::CallTiming;  // the status block shows the timings the result document carries

// Two lines: the heading with the total time, then the breakdown, dimension, tokens and marker.
std::string statusSingle(std::string_view model, const CallTiming& timing, int64_t dim, int64_t tokens, int authMode);

// Two lines, each starting by clearing the terminal line: the BLOCKED heading, then "  CODE MESSAGE" in
// red, with "  │  retry in Ns" added when retryDelaySeconds is 1 or more.
std::string statusError(std::string_view model, int code, std::string_view message, int64_t retryDelaySeconds);

}  // namespace tamlo::embed
