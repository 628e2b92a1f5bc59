// Paths of the corpus operations, /v1/wield/<corpus>/...
#pragma once

#include <string>
#include <string_view>

namespace tamlo::corpus {

// The corpus id as one path segment. An id the service accepts (lower-case letters, digits, "-", "_") is
// written as typed; anything that could move the request elsewhere ("/", "?", "#", "%", white space,
// control bytes, a "." or ".." segment) is percent-escaped, so no corpus id reaches another endpoint.
std::string corpusSegment(std::string_view corpus);

// "/v1/wield/" + the escaped corpus id + `tail` (which begins with "/").
std::string corpusPath(std::string_view corpus, std::string_view tail);

}  // namespace tamlo::corpus
