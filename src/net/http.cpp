#include "net/http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "core/read_file.h"
#include "net/address.h"
#include "net/curl_api.h"
#include "text/quote.h"

namespace tamlo::net {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// Valid once httpDo has loaded the library; every path into this file goes through httpDo first.
const CurlApi& lib() { return *loadCurl().value(); }

struct EasyDeleter {
  void operator()(CURL* c) const { lib().easyCleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slistFreeAll(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { lib().urlCleanup(u); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { lib().free(s); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// One easy handle per thread: the handle owns the connection cache, so consecutive calls to the same host
// from one thread reuse a keep-alive connection.
CURL* threadHandle() {
  thread_local std::unique_ptr<CURL, EasyDeleter> handle(lib().easyInit());
  return handle.get();
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "Post", "Get": the way errors name the request that failed.
std::string operationName(std::string_view method) {
  std::string op = lower(method);
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

std::string urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (lib().urlGet(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) return {};
  std::unique_ptr<char, CurlStringDeleter> owned(raw);
  return std::string(raw);
}

// Why a URL does not parse, in the words scripts already match on for the two common mistakes.
std::string parseReason(std::string_view text, CURLUcode code) {
  const auto control = [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; };
  if (std::any_of(text.begin(), text.end(), control)) {
    return "net/url: invalid control character in URL";
  }
  if (code == CURLUE_BAD_PORT_NUMBER) {
    std::string_view authority = text;
    if (auto scheme = authority.find("://"); scheme != std::string_view::npos) authority.remove_prefix(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const auto bracket = authority.rfind(']');
    const auto colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (colon != std::string_view::npos) {
      return "invalid port \"" + std::string(authority.substr(colon)) + "\" after host";
    }
  }
  return lib().urlStrerror(code);
}

// Spaces and non-ASCII bytes in a path are percent-encoded rather than refused, so that a corpus name
// with a space still reaches the service.
constexpr unsigned kUrlFlags = CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME;

Result<UrlHandle> parseUrl(std::string_view text, unsigned extraFlags = 0) {
  UrlHandle url(lib().url());
  if (!url) return makeError("out of memory");
  const std::string owned(text);
  const unsigned flags = kUrlFlags | extraFlags;
  if (const CURLUcode rc = lib().urlSet(url.get(), CURLUPART_URL, owned.c_str(), flags); rc != CURLUE_OK) {
    return makeError(parseReason(text, rc));
  }
  return url;
}

// A Location value, absolute or relative to the URL that answered with it.
Result<UrlHandle> resolveLocation(CURLU* current, std::string_view location) {
  UrlHandle url(lib().urlDup(current));
  if (!url) return makeError("out of memory");
  const std::string owned(location);
  if (const CURLUcode rc = lib().urlSet(url.get(), CURLUPART_URL, owned.c_str(), kUrlFlags); rc != CURLUE_OK) {
    return makeError("parse " + quote(location) + ": " + parseReason(location, rc));
  }
  return url;
}

std::string hostOf(CURLU* url) {
  std::string host = urlPart(url, CURLUPART_HOST);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

// Scheme, host and port: credentials may only travel to the exact origin they were given for.
std::string originOf(CURLU* url) {
  return lower(urlPart(url, CURLUPART_SCHEME)) + "://" + lower(hostOf(url)) + ":" +
         urlPart(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
}

// Loopback traffic never goes through a proxy: a proxy cannot reach the caller's own machine.
bool isLoopbackHost(std::string_view host) {
  const std::string h = lower(host);
  if (h == "localhost" || h == "localhost.") return true;
  const auto ip = parseIp(h);
  return ip && ip->loopback;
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

// What one transfer's callbacks fill in.
struct Exchange {
  HttpResponse response;
  std::size_t maxBodyBytes = 0;
  bool headDone = false;     // the head of a final (non-1xx) response has been read
  bool capped = false;       // the body reached maxBodyBytes and the transfer was stopped on purpose
  std::string firstAddress;  // "ip:port" of the first connection attempt, for connect errors
};

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  if (ex->headDone) return len;  // trailers are not part of the head
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  HttpResponse& r = ex->response;
  if (line.starts_with("HTTP/")) {
    // A new status line: interim 1xx heads before it are forgotten.
    r.headers.clear();
    r.status = 0;
    if (const auto space = line.find(' '); space != std::string_view::npos) {
      r.status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    }
  } else if (line.empty()) {
    if (r.status >= 200) ex->headDone = true;
  } else if ((line.front() == ' ' || line.front() == '\t') && !r.headers.empty()) {
    r.headers.back().second += ' ';
    r.headers.back().second += trimBlanks(line);
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    r.headers.emplace_back(lower(trimBlanks(line.substr(0, colon))), std::string(trimBlanks(line.substr(colon + 1))));
  }
  return len;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  const size_t len = size * count;
  std::string& body = ex->response.body;
  if (ex->maxBodyBytes > 0 && body.size() + len > ex->maxBodyBytes) {
    // A short count stops the transfer; what fits is kept.
    const size_t room = ex->maxBodyBytes - std::min(body.size(), ex->maxBodyBytes);
    body.append(data, room);
    ex->capped = true;
    return room;
  }
  body.append(data, len);
  return len;
}

std::string formatSockaddr(const curl_sockaddr* addr) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr->family == AF_INET) {
    sockaddr_in in{};
    std::memcpy(&in, &addr->addr, sizeof in);
    inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in.sin_port));
  }
  if (addr->family == AF_INET6) {
    sockaddr_in6 in6{};
    std::memcpy(&in6, &addr->addr, sizeof in6);
    inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
    // Built front to back: prepending to the address compiles to an insert that g++ 12 wrongly flags
    // under -Wrestrict.
    return std::string("[") + text + "]:" + std::to_string(ntohs(in6.sin6_port));
  }
  return {};
}

curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* addr) {
  auto* ex = static_cast<Exchange*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && ex->firstAddress.empty()) ex->firstAddress = formatSockaddr(addr);
  return socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
}

bool unknownAuthority(long verifyResult) {
  return verifyResult == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         verifyResult == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT ||
         verifyResult == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
         verifyResult == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY ||
         verifyResult == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE;
}

std::string timeoutReason() { return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"; }

// A failure before any response head: the reason, in the familiar wording for the common cases and in
// curl's own words otherwise.
std::string transportReason(CURL* curl, CURLcode rc, const char* errorBuffer, const Exchange& ex, CURLU* url) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return timeoutReason();
    case CURLE_COULDNT_RESOLVE_HOST: return "dial tcp: lookup " + hostOf(url) + ": no such host";
    case CURLE_COULDNT_CONNECT: {
      long err = 0;
      lib().easyGetinfo(curl, CURLINFO_OS_ERRNO, &err);
      if (err != 0 && !ex.firstAddress.empty()) {
        return "dial tcp " + ex.firstAddress + ": connect: " + errnoText(static_cast<int>(err));
      }
      break;
    }
    case CURLE_GOT_NOTHING: return "EOF";
    case CURLE_PEER_FAILED_VERIFICATION: {
      long verify = 0;
      lib().easyGetinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify);
      if (unknownAuthority(verify)) {
        return "tls: failed to verify certificate: x509: certificate signed by unknown authority";
      }
      break;
    }
    default: break;
  }
  return errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(lib().easyStrerror(rc));
}

// A failure while reading the body, after the head arrived.
std::string bodyReadReason(CURLcode rc, const char* errorBuffer) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
    case CURLE_PARTIAL_FILE: return "unexpected EOF";
    default: return errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(lib().easyStrerror(rc));
  }
}

// One request of a redirect chain.
struct Hop {
  std::string method;
  UrlHandle url;
  std::string urlText;  // as errors show it
  Headers headers;
  bool withBody = false;
};

HeaderList buildHeaderList(const Headers& headers) {
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (curl_slist* grown = lib().slistAppend(list, line.c_str())) list = grown;
  };
  bool contentType = false, accept = false, expect = false;
  for (const auto& [name, value] : headers) {
    contentType |= equalsIgnoreCase(name, "content-type");
    accept |= equalsIgnoreCase(name, "accept");
    expect |= equalsIgnoreCase(name, "expect");
    // "Name;" is curl's spelling of a header with an empty value ("Name:" would remove it).
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // Only the caller's headers go out: curl's own defaults ("Accept: */*", a form Content-Type on POST,
  // "Expect: 100-continue" on large bodies) are switched off.
  if (!accept) add("Accept:");
  if (!expect) add("Expect:");
  if (!contentType) add("Content-Type:");
  return HeaderList(list);
}

// Sends one request and reads its response. A failure after the head arrived keeps what was read.
Result<HttpResponse> performHop(CURL* curl, const Hop& hop, const std::string& body, std::chrono::milliseconds budget,
                                std::size_t maxBodyBytes) {
  // The handle must not keep pointers into this frame once it returns; a reset keeps the connections.
  struct ResetOnReturn {
    CURL* curl;
    ~ResetOnReturn() { lib().easyReset(curl); }
  } resetOnReturn{curl};
  Exchange ex;
  ex.maxBodyBytes = maxBodyBytes;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  HeaderList headers = buildHeaderList(hop.headers);

  lib().easySetopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
  lib().easySetopt(curl, CURLOPT_CURLU, hop.url.get());
  lib().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  lib().easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
  lib().easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (budget.count() > 0) lib().easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(budget.count()));

  if (hop.method == "GET") {
    lib().easySetopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    lib().easySetopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    if (hop.method == "POST") {
      lib().easySetopt(curl, CURLOPT_POST, 1L);
    } else {
      lib().easySetopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    if (hop.withBody && (!body.empty() || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH")) {
      lib().easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      lib().easySetopt(curl, CURLOPT_POSTFIELDS, body.data());
    }
  }
  lib().easySetopt(curl, CURLOPT_HTTPHEADER, headers.get());

  // Trust follows the OpenSSL convention: SSL_CERT_FILE / SSL_CERT_DIR when set, else the system
  // bundle that curl was built with. Verification stays on.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
    lib().easySetopt(curl, CURLOPT_CAINFO, file);
  }
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
    lib().easySetopt(curl, CURLOPT_CAPATH, dir);
  }
  // Proxies come from the environment as curl reads it; an empty proxy overrides that for loopback.
  if (isLoopbackHost(hostOf(hop.url.get()))) lib().easySetopt(curl, CURLOPT_PROXY, "");
  lib().easySetopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  lib().easySetopt(curl, CURLOPT_HEADERFUNCTION, onHeaderLine);
  lib().easySetopt(curl, CURLOPT_HEADERDATA, &ex);
  lib().easySetopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  lib().easySetopt(curl, CURLOPT_WRITEDATA, &ex);
  lib().easySetopt(curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
  lib().easySetopt(curl, CURLOPT_OPENSOCKETDATA, &ex);

  const CURLcode rc = lib().easyPerform(curl);
  if (rc != CURLE_OK && !ex.headDone) return makeError(transportReason(curl, rc, errorBuffer, ex, hop.url.get()));
  if (rc != CURLE_OK && !ex.capped) ex.response.bodyError = bodyReadReason(rc, errorBuffer);
  long status = 0;
  lib().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status > 0) ex.response.status = status;
  return std::move(ex.response);
}

}  // namespace

Result<HttpResponse> httpDo(const HttpRequest& request) {
  if (auto loaded = loadCurl(); !loaded) {
    return makeError(operationName(request.method) + " " + quote(request.url) + ": " + loaded.error());
  }
  auto url = parseUrl(request.url, request.pathAsIs ? CURLU_PATH_AS_IS : 0u);
  if (!url) return makeError("parse " + quote(request.url) + ": " + url.error());

  const std::string op = operationName(request.method);
  // A line break or NUL inside a value would end the header early and smuggle in another one (an API key
  // pasted with a stray newline, say); such a request is refused before anything is sent.
  for (const auto& [name, value] : request.headers) {
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return makeError(op + " " + quote(request.url) + ": invalid header field value for " + quote(name));
    }
  }
  CURL* curl = threadHandle();
  if (curl == nullptr) return makeError(op + " " + quote(request.url) + ": cannot create an HTTP client");

  const bool limited = request.timeout.count() > 0;
  const Clock::time_point deadline = limited ? Clock::now() + request.timeout : Clock::time_point::max();
  const std::string origin = originOf(url->get());

  Hop hop{request.method, std::move(*url), request.url, request.headers, true};
  for (int redirects = 0;; ++redirects) {
    std::chrono::milliseconds budget{0};
    if (limited) {
      budget = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (budget.count() <= 0) return makeError(op + " " + quote(hop.urlText) + ": " + timeoutReason());
    }
    auto response = performHop(curl, hop, request.body, budget, request.maxBodyBytes);
    if (!response) return makeError(op + " " + quote(hop.urlText) + ": " + response.error());

    const long status = response->status;
    const std::string* location = findHeader(response->headers, "location");
    if (!request.followRedirects || !isRedirect(status) || location == nullptr || location->empty()) {
      return response;
    }
    if (redirects == kMaxRedirects) {
      return makeError(op + " " + quote(*location) + ": stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    auto next = resolveLocation(hop.url.get(), *location);
    if (!next) {
      return makeError(op + " " + quote(hop.urlText) + ": failed to parse Location header " + quote(*location) + ": " +
                       next.error());
    }
    const std::string nextText = urlPart(next->get(), CURLUPART_URL);
    const std::string scheme = lower(urlPart(next->get(), CURLUPART_SCHEME));
    if (scheme != "http" && scheme != "https") {
      return makeError(op + " " + quote(nextText) + ": unsupported protocol scheme " + quote(scheme));
    }

    // 301, 302 and 303 turn a request with a body into a GET without one, as browsers do; 307 and 308
    // repeat the request as it was.
    if (status != 307 && status != 308 && hop.method != "GET" && hop.method != "HEAD") {
      hop.method = "GET";
      hop.withBody = false;
    }
    const bool sameOrigin = originOf(next->get()) == origin;
    hop.headers.clear();
    for (const auto& header : request.headers) {
      if (!sameOrigin && equalsIgnoreCase(header.first, "authorization")) continue;
      if (!hop.withBody &&
          (equalsIgnoreCase(header.first, "content-type") || equalsIgnoreCase(header.first, "content-length"))) {
        continue;
      }
      hop.headers.push_back(header);
    }
    hop.url = std::move(*next);
    hop.urlText = nextText;
  }
}

}  // namespace tamlo::net
