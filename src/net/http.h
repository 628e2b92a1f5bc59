// The program's one HTTP client. Every HTTP feature goes through it so that time-outs, proxies from the
// environment, trust roots (SSL_CERT_FILE / SSL_CERT_DIR, else the system roots), redirects, response size
// limits and connection reuse behave the same everywhere.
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

// The largest response body taken by default, the same as the largest gRPC message received: a batch of
// long vectors fits, a runaway or hostile peer cannot fill the memory.
inline constexpr std::size_t kMaxResponseBodyBytes = 64 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overall limit: connecting, redirects, the response head and the body.
  std::chrono::milliseconds timeout{60000};
  // The longest body accepted: a longer one fails the request ("... response body exceeds 64 MiB limit"),
  // unless `truncateBody` asks for the first maxBodyBytes bytes alone.
  std::size_t maxBodyBytes = kMaxResponseBodyBytes;
  bool truncateBody = false;
  // A failure while reading the body after the head fails the request like any transport error, in the
  // same words ("Get \"URL\": unexpected EOF"); set this to get the bare reason ("unexpected EOF") for a
  // caller that names the request itself.
  bool bareBodyErrors = false;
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
};

// Sends one request and reads the whole response. Every transport failure is an error: a refused
// connection, a failed name lookup or TLS handshake, the time-out, and a body cut short, malformed or over
// the limit. A body is never returned in part, except when truncateBody cuts it on purpose.
Result<HttpResponse> httpDo(const HttpRequest& request);

}  // namespace tamlo::net
