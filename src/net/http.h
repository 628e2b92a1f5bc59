// The program's one HTTP client (the only place that includes curl). Every HTTP feature goes through it
// so that time-outs, proxies from the environment, trust roots (SSL_CERT_FILE / SSL_CERT_DIR, else the
// system bundle), redirects and connection reuse behave the same everywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace tamlo::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overall limit: connecting, redirects, the response head and the body.
  std::chrono::milliseconds timeout{60000};
  // Stop reading the body after this many bytes (0: no limit). The truncated body is returned.
  std::size_t maxBodyBytes = 0;
  // Follow redirects (up to 10, dropping Authorization when the host changes).
  bool followRedirects = true;
  // Send the path exactly as written, "." and ".." segments included, instead of resolving them: an
  // object key may hold such segments, and a signed path must reach the server unchanged.
  bool pathAsIs = false;
};

struct HttpResponse {
  long status = 0;
  Headers headers;  // names lower-cased, in arrival order (final response only)
  std::string body;
  // Set when reading the body failed after the head had arrived (time-out, connection cut): `body` then
  // holds only the part read so far. Stopping at maxBodyBytes is not a failure.
  std::string bodyError;
};

// Sends one request. Transport failures (refused connection, name lookup, TLS, time-out before the
// response head) are errors; a failure while reading the body after the head is not, and the part read
// so far is returned.
Result<HttpResponse> httpDo(const HttpRequest& request);

}  // namespace tamlo::net
