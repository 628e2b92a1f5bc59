// One request and its response on the wire: the connection (direct, through an HTTP proxy, or tunnelled
// through one for HTTPS), TLS, writing the request and reading the response under one deadline. Each
// thread keeps its idle keep-alive connections, so consecutive calls to one origin reuse a connection.
// Everything here runs on the calling thread: no resolver or I/O threads are started.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/http.h"
#include "net/url.h"

namespace tamlo::net {

struct Exchange {
  const Url* url = nullptr;
  const Url* proxy = nullptr;  // null: direct
  std::string_view head;       // request line and header lines, ending in the blank line
  std::string_view body;
  bool headRequest = false;  // the response carries no body whatever its head says
  std::chrono::steady_clock::time_point deadline;
  std::size_t maxBodyBytes = 0;
  bool truncateBody = false;
};

struct ExchangeOutcome {
  HttpResponse response;
  // Why reading the body failed after the head arrived; empty when the body is whole (or was cut at
  // maxBodyBytes on purpose).
  std::string bodyError;
};

// Errors are failures before the response head, as a bare reason ("EOF", "dial tcp ...: connect: ...").
Result<ExchangeOutcome> exchange(const Exchange& request);

// The familiar wording of a time-out before the response head.
std::string headTimeoutReason();

}  // namespace tamlo::net
