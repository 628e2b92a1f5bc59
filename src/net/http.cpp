#include "net/http.h"

#include <algorithm>
#include <cctype>

#include "net/http_exchange.h"
#include "net/proxy_env.h"
#include "net/url.h"
#include "text/quote.h"

namespace tamlo::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// "Post", "Get": the way errors name the request that failed.
std::string operationName(std::string_view method) {
  std::string op(method);
  for (char& c : op) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

const std::string* findHeader(const Headers& headers, std::string_view lowerName) {
  for (const auto& [name, value] : headers) {
    if (name == lowerName) return &value;
  }
  return nullptr;
}

// The Host header names the port only when it is not the scheme's own.
std::string hostHeader(const Url& url) {
  const int defaultPort = url.scheme == "https" ? 443 : 80;
  return url.portNumber() == defaultPort ? url.hostForm() : url.hostForm() + ":" + std::to_string(url.portNumber());
}

// One request of a redirect chain.
struct Hop {
  std::string method;
  Url url;
  std::string urlText;  // as errors show it
  Headers headers;
  bool withBody = false;
};

// Whether the request carries the caller's body (and so a Content-Length): a method that has one always
// does, even an empty one; GET and HEAD never do; others only when there is something to send.
bool carriesBody(const Hop& hop, const std::string& body) {
  if (!hop.withBody || hop.method == "GET" || hop.method == "HEAD") return false;
  return !body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
}

// The request line and headers. Only the caller's headers go out besides Host and the body's length: no
// Accept, User-Agent or Expect, so a large body is sent at once instead of waiting for a 100 Continue.
std::string requestHead(const Hop& hop, const Url* proxy, const std::string& body) {
  // A proxy that is not tunnelled to is given the whole URL.
  const bool absolute = proxy != nullptr && hop.url.scheme == "http";
  std::string head = hop.method + " " + (absolute ? hop.url.text() : hop.url.target()) + " HTTP/1.1\r\n";
  head += "Host: " + hostHeader(hop.url) + "\r\n";
  if (absolute) {
    if (const std::string credentials = proxyAuthorization(*proxy); !credentials.empty()) {
      head += "Proxy-Authorization: " + credentials + "\r\n";
    }
    head += "Proxy-Connection: Keep-Alive\r\n";
  }
  for (const auto& [name, value] : hop.headers) {
    head += name;
    head += value.empty() ? ":" : ": ";
    head += value;
    head += "\r\n";
  }
  if (carriesBody(hop, body)) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  return head;
}

}  // namespace

Result<HttpResponse> httpDo(const HttpRequest& request) {
  auto url = parseUrl(request.url, request.pathAsIs);
  if (!url) return propagate(url.failure(), "parse " + quote(request.url) + ": ");

  const std::string op = operationName(request.method);
  // A line break or NUL inside a value would end the header early and smuggle in another one (an API key
  // pasted with a stray newline, say); such a request is refused before anything is sent.
  for (const auto& [name, value] : request.headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return makeError(op + " " + quote(request.url) + ": invalid header field value for " + quote(name));
    }
  }

  const bool limited = request.timeout.count() > 0;
  const Clock::time_point deadline = limited ? Clock::now() + request.timeout : Clock::time_point::max();
  const std::string origin = url->origin();

  Hop hop{request.method, std::move(*url), request.url, request.headers, true};
  for (int redirects = 0;; ++redirects) {
    const auto fail = [&](std::string_view reason) {
      return makeError(op + " " + quote(hop.urlText) + ": " + std::string(reason));
    };
    if (hop.url.scheme != "http" && hop.url.scheme != "https") {
      return fail("unsupported protocol scheme " + quote(hop.url.scheme));
    }
    if (limited && Clock::now() >= deadline) return fail(headTimeoutReason());
    auto proxy = proxyFor(hop.url);
    if (!proxy) return fail(proxy.error());
    const Url* via = proxy->has_value() ? &**proxy : nullptr;

    std::string head = requestHead(hop, via, request.body);
    Exchange exchangeRequest{
        .url = &hop.url,
        .proxy = via,
        .head = head,
        .body = carriesBody(hop, request.body) ? std::string_view(request.body) : std::string_view(),
        .headRequest = hop.method == "HEAD",
        .deadline = deadline,
        .maxBodyBytes = request.maxBodyBytes,
        .truncateBody = request.truncateBody,
    };
    auto outcome = exchange(exchangeRequest);
    if (!outcome) return fail(outcome.error());
    if (!outcome->bodyError.empty()) {
      return request.bareBodyErrors ? makeError(outcome->bodyError) : fail(outcome->bodyError);
    }
    HttpResponse& response = outcome->response;

    const long status = response.status;
    const std::string* location = findHeader(response.headers, "location");
    if (!request.followRedirects || !isRedirect(status) || location == nullptr || location->empty()) {
      return std::move(response);
    }
    if (redirects == kMaxRedirects) {
      return makeError(op + " " + quote(*location) + ": stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    auto next = resolveReference(hop.url, *location);
    if (!next)
      return fail("failed to parse Location header " + quote(*location) + ": parse " + quote(*location) + ": " +
                  next.error());

    // 301, 302 and 303 turn a request with a body into a GET without one, as browsers do; 307 and 308
    // repeat the request as it was.
    if (status != 307 && status != 308 && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.withBody = false;
    }
    const bool sameOrigin = next->origin() == origin;
    hop.headers.clear();
    for (const auto& header : request.headers) {
      if (!sameOrigin && equalsIgnoreCase(header.first, "authorization")) continue;
      if (!hop.withBody &&
          (equalsIgnoreCase(header.first, "content-type") || equalsIgnoreCase(header.first, "content-length"))) {
        continue;
      }
      hop.headers.push_back(header);
    }
    hop.urlText = next->text();
    hop.url = std::move(*next);
  }
}

}  // namespace tamlo::net
