#include "net/http_exchange.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <poll.h>

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <cctype>
#include <limits>
#include <memory>
#include <vector>

#include "core/sys_error.h"
#include "net/address.h"
#include "net/http_cancel.h"
#include "net/proxy_env.h"
#include "net/trust_store.h"

namespace tamlo::net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Tcp = asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Clock = std::chrono::steady_clock;

// Far more than any real response head; a peer that sends more is not speaking HTTP to us.
constexpr std::uint32_t kMaxHeadBytes = 1024 * 1024;
// Idle connections a thread keeps for reuse.
constexpr size_t kMaxIdleConnections = 4;

asio::ssl::context& tlsContext() {
  // The wrapper frees the context it is given, so it gets a reference of its own.
  static asio::ssl::context context = [] {
    SSL_CTX_up_ref(httpsContext());
    return asio::ssl::context(httpsContext());
  }();
  return context;
}

std::string endpointText(const Tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string port = std::to_string(endpoint.port());
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One connection to an origin, or to a proxy for it, plain or TLS.
struct Connection {
  explicit Connection(asio::io_context& ioc) : plain(std::in_place, ioc) {}

  std::string key;
  std::optional<beast::tcp_stream> plain;
  std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  std::string local, remote;  // "ip:port" of both ends, for read and write errors

  beast::tcp_stream& tcp() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

  template <class Fn>
  auto withStream(Fn&& fn) {
    return secure ? fn(*secure) : fn(*plain);
  }

  // Whether an idle connection may still carry a request: the peer has not closed it or sent anything.
  bool idleAndOpen() {
    pollfd p{tcp().socket().native_handle(), POLLIN, 0};
    return tcp().socket().is_open() && ::poll(&p, 1, 0) == 0;
  }
};

// The I/O context and idle connections of the calling thread. The connections go first when the thread
// ends, since their sockets belong to the context.
struct ThreadState {
  asio::io_context ioc{1};
  std::vector<std::unique_ptr<Connection>> idle;
};

ThreadState& threadState() {
  thread_local ThreadState state;
  return state;
}

// Runs one asynchronous operation to its end on the thread's context. The stream's own expiry stops it at
// the deadline.
template <class Start>
ErrorCode runOp(Start&& start) {
  asio::io_context& ioc = threadState().ioc;
  ErrorCode result = asio::error::would_block;
  start([&result](ErrorCode ec, auto&&...) { result = ec; });
  ioc.restart();
  ioc.run();
  return result;
}

bool isTimeout(const ErrorCode& ec) { return ec == beast::error::timeout; }

// Every operation on the stream from now on ends at the deadline.
void setDeadline(beast::tcp_stream& stream, Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) {
    stream.expires_never();
  } else {
    stream.expires_at(deadline);
  }
}

// The reason a read or write on an open connection failed, in the familiar "op tcp local->remote" form.
std::string ioReason(const ErrorCode& ec, const Connection& conn, std::string_view op) {
  if (ec == asio::error::eof || ec == http::error::end_of_stream) return "EOF";
  if (ec == http::error::partial_message || ec == asio::ssl::error::stream_truncated) return "unexpected EOF";
  if (ec.category() == asio::error::get_system_category()) {
    return std::string(op) + " tcp " + conn.local + "->" + conn.remote + ": " + std::string(op) + ": " +
           errnoText(ec.value());
  }
  return ec.message();
}

std::string verifyReason(const SSL* ssl, const Url& url) {
  const long result = SSL_get_verify_result(ssl);
  std::string why;
  switch (result) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: why = "certificate signed by unknown authority"; break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: why = "certificate has expired or is not yet valid"; break;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      const char* names = mismatchNames(ssl);
      const bool ip = result == X509_V_ERR_IP_ADDRESS_MISMATCH;
      if (names == nullptr || *names == '\0') {
        why = ip ? "cannot validate certificate for " + url.host + " because it doesn't contain any IP SANs"
                 : "certificate is not valid for any names, but wanted to match " + url.host;
      } else {
        why = "certificate is valid for " + std::string(names) + ", not " + url.host;
      }
      break;
    }
    default: why = X509_verify_cert_error_string(result); break;
  }
  return "tls: failed to verify certificate: x509: " + why;
}

std::string handshakeReason(const ErrorCode& ec, Connection& conn, const Url& url) {
  if (isTimeout(ec)) return headTimeoutReason();
  const SSL* ssl = conn.secure->native_handle();
  if (ec.category() == asio::error::get_ssl_category()) {
    const int reason = ERR_GET_REASON(static_cast<unsigned long>(ec.value()));
    if (reason == SSL_R_CERTIFICATE_VERIFY_FAILED) return verifyReason(ssl, url);
    if (reason == SSL_R_WRONG_VERSION_NUMBER || reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
      return "tls: first record does not look like a TLS handshake";
    }
    if (reason >= SSL_AD_REASON_OFFSET) {
      const char* alert = SSL_alert_desc_string_long(reason - SSL_AD_REASON_OFFSET);
      return "remote error: tls: " + lower(alert != nullptr ? alert : "alert");
    }
    const char* text = ERR_reason_error_string(static_cast<unsigned long>(ec.value()));
    return "tls: " + std::string(text != nullptr ? text : "handshake failure");
  }
  return ioReason(ec, conn, "read");
}

// Writes a head and reads the answer head of a CONNECT: the proxy opens a tunnel to the origin.
Status openTunnel(Connection& conn, const Url& url, const Url& proxy) {
  const std::string authority = url.hostForm() + ":" + std::to_string(url.portNumber());
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (const std::string credentials = proxyAuthorization(proxy); !credentials.empty()) {
    head += "Proxy-Authorization: " + credentials + "\r\n";
  }
  head += "Proxy-Connection: Keep-Alive\r\n\r\n";
  if (ErrorCode ec = runOp([&](auto handler) { asio::async_write(*conn.plain, asio::buffer(head), handler); })) {
    return makeError(isTimeout(ec) ? headTimeoutReason() : ioReason(ec, conn, "write"));
  }
  http::response_parser<http::empty_body> parser;
  parser.skip(true);  // an answer to CONNECT has no body: the tunnel starts right after the head
  parser.header_limit(kMaxHeadBytes);
  ErrorCode ec = runOp([&](auto handler) { http::async_read_header(*conn.plain, conn.buffer, parser, handler); });
  if (ec) return makeError(isTimeout(ec) ? headTimeoutReason() : ioReason(ec, conn, "read"));
  const unsigned status = parser.get().result_int();
  if (status < 200 || status > 299) {
    return makeError("CONNECT tunnel failed, response " + std::to_string(status));
  }
  return Status::success();
}

Status startTls(Connection& conn, const Url& url) {
  conn.secure.emplace(std::move(*conn.plain), tlsContext());
  conn.plain.reset();
  SSL* ssl = conn.secure->native_handle();
  if (parseIp(url.host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), url.host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, url.host.c_str());
    SSL_set1_host(ssl, url.host.c_str());
  }
  ErrorCode ec = runOp([&](auto handler) { conn.secure->async_handshake(asio::ssl::stream_base::client, handler); });
  ERR_clear_error();
  if (ec) return makeError(handshakeReason(ec, conn, url));
  return Status::success();
}

Result<std::unique_ptr<Connection>> connect(const Exchange& request, const std::string& key) {
  const Url& url = *request.url;
  const Url& peer = request.proxy != nullptr ? *request.proxy : url;
  auto conn = std::make_unique<Connection>(threadState().ioc);
  conn->key = key;

  Tcp::resolver resolver(threadState().ioc);
  ErrorCode ec;
  const auto endpoints =
      resolver.resolve(peer.host, std::to_string(peer.portNumber()), Tcp::resolver::numeric_service, ec);
  if (ec || endpoints.empty()) return makeError("dial tcp: lookup " + peer.host + ": no such host");

  // Each address in turn, as the name service listed them; a failure names the first one tried.
  std::string firstAddress;
  for (const auto& entry : endpoints) {
    if (firstAddress.empty()) firstAddress = endpointText(entry.endpoint());
    if (Clock::now() >= request.deadline) return makeError(headTimeoutReason());
    conn->plain.emplace(threadState().ioc);
    setDeadline(*conn->plain, request.deadline);
    ec = runOp([&](auto handler) { conn->plain->async_connect(entry.endpoint(), handler); });
    if (!ec) break;
    if (isTimeout(ec)) return makeError(headTimeoutReason());
  }
  if (ec) return makeError("dial tcp " + firstAddress + ": connect: " + errnoText(ec.value()));

  Tcp::socket& socket = conn->plain->socket();
  socket.set_option(Tcp::no_delay(true), ec);
  conn->local = endpointText(socket.local_endpoint(ec));
  conn->remote = endpointText(socket.remote_endpoint(ec));
  if (url.scheme == "https") {
    if (request.proxy != nullptr) {
      if (Status s = openTunnel(*conn, url, *request.proxy); !s) return propagate(s.failure());
    }
    if (Status s = startTls(*conn, url); !s) return propagate(s.failure());
  }
  return conn;
}

std::unique_ptr<Connection> takeIdle(const std::string& key) {
  auto& idle = threadState().idle;
  for (auto it = idle.begin(); it != idle.end(); ++it) {
    if ((*it)->key != key) continue;
    std::unique_ptr<Connection> conn = std::move(*it);
    idle.erase(it);
    if (conn->idleAndOpen()) return conn;
    return nullptr;  // closed by the peer meanwhile: a fresh one is opened
  }
  return nullptr;
}

void keepIdle(std::unique_ptr<Connection> conn) {
  auto& idle = threadState().idle;
  if (idle.size() >= kMaxIdleConnections) idle.erase(idle.begin());
  idle.push_back(std::move(conn));
}

std::string sizeText(size_t bytes) {
  constexpr size_t kMiB = 1024 * 1024;
  return bytes % kMiB == 0 ? std::to_string(bytes / kMiB) + " MiB" : std::to_string(bytes) + " bytes";
}

std::string bodyReason(const ErrorCode& ec, const Connection& conn) {
  if (isTimeout(ec)) return "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
  if (ec == asio::error::eof || ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::ssl::error::stream_truncated) {
    return "unexpected EOF";
  }
  if (ec == http::error::bad_chunk || ec == http::error::bad_chunk_extension) return "malformed chunked encoding";
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) return "malformed HTTP response";
  return ioReason(ec, conn, "read");
}

enum class Stage { Sending, AwaitingHead, Body };

struct Attempt {
  Stage stage = Stage::Sending;
  ErrorCode error;
  bool headBytesArrived = false;
};

using Parser = http::response_parser<http::buffer_body>;

void collectHead(const Parser& parser, HttpResponse& response) {
  response.status = static_cast<long>(parser.get().result_int());
  response.headers.clear();
  for (const auto& field : parser.get()) {
    const auto name = field.name_string();
    const auto value = field.value();
    response.headers.emplace_back(lower(std::string_view(name.data(), name.size())),
                                  std::string(value.data(), value.size()));
  }
}

// Reads the body into `outcome`; returns whether the connection may carry another request.
bool readBody(Connection& conn, Parser& parser, const Exchange& request, ExchangeOutcome& outcome) {
  std::string& body = outcome.response.body;
  const auto declared = parser.content_length();
  if (declared && *declared > request.maxBodyBytes && !request.truncateBody) {
    outcome.bodyError = "response body exceeds " + sizeText(request.maxBodyBytes) + " limit";
    return false;
  }
  if (declared) body.reserve(static_cast<size_t>(std::min<std::uint64_t>(*declared, request.maxBodyBytes)));
  std::vector<char> chunk(64 * 1024);
  while (!parser.is_done()) {
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    ErrorCode ec = conn.withStream([&](auto& stream) {
      return runOp([&](auto handler) { http::async_read(stream, conn.buffer, parser, handler); });
    });
    if (ec == http::error::need_buffer) ec = {};
    if (ec == asio::ssl::error::stream_truncated && parser.need_eof()) parser.put_eof(ec);
    const size_t got = chunk.size() - parser.get().body().size;
    if (body.size() + got > request.maxBodyBytes) {
      if (!request.truncateBody) {
        outcome.bodyError = "response body exceeds " + sizeText(request.maxBodyBytes) + " limit";
        return false;
      }
      body.append(chunk.data(), request.maxBodyBytes - body.size());
      return false;  // the rest is never read, so the connection cannot be reused
    }
    body.append(chunk.data(), got);
    if (ec) {
      outcome.bodyError = bodyReason(ec, conn);
      return false;
    }
  }
  return parser.get().keep_alive();
}

// One try on one connection. Returns the outcome once the head has arrived; otherwise `attempt` says
// how far it got.
std::optional<ExchangeOutcome> attemptOn(Connection& conn, const Exchange& request, Attempt& attempt, bool& reusable) {
  attempt.stage = Stage::Sending;
  setDeadline(conn.tcp(), request.deadline);
  const std::array<asio::const_buffer, 2> buffers{asio::buffer(request.head), asio::buffer(request.body)};
  attempt.error = conn.withStream(
      [&](auto& stream) { return runOp([&](auto handler) { asio::async_write(stream, buffers, handler); }); });
  if (attempt.error) return std::nullopt;

  attempt.stage = Stage::AwaitingHead;
  auto parser = std::make_unique<Parser>();
  for (;;) {
    parser->header_limit(kMaxHeadBytes);
    // The limit is ours to apply (an error or a cut body); "none" would compare wrongly in this Beast.
    parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    if (request.headRequest) parser->skip(true);
    const size_t before = conn.buffer.size();
    attempt.error = conn.withStream([&](auto& stream) {
      return runOp([&](auto handler) { http::async_read_header(stream, conn.buffer, *parser, handler); });
    });
    attempt.headBytesArrived = attempt.headBytesArrived || conn.buffer.size() != before || parser->got_some();
    if (attempt.error) return std::nullopt;
    const unsigned status = parser->get().result_int();
    // An interim answer (100 Continue and the like) is followed by the real one.
    if (status < 100 || status > 199 || status == 101) break;
    parser = std::make_unique<Parser>();
  }

  attempt.stage = Stage::Body;
  ExchangeOutcome outcome;
  collectHead(*parser, outcome.response);
  reusable = readBody(conn, *parser, request, outcome) && conn.buffer.size() == 0;
  return outcome;
}

std::string connectionKey(const Exchange& request) {
  std::string key = request.url->origin();
  if (request.proxy != nullptr) key += " via " + request.proxy->userinfo + "@" + request.proxy->authority();
  return key;
}

}  // namespace

std::string headTimeoutReason() { return "context deadline exceeded (Client.Timeout exceeded while awaiting headers)"; }

Result<ExchangeOutcome> exchange(const Exchange& request) {
  const std::string key = connectionKey(request);
  HttpCancel* const cancel = boundHttpCancel();
  if (cancel != nullptr && cancel->cancelled()) return makeError(kCancelledReason);
  std::unique_ptr<Connection> conn = takeIdle(key);
  const bool reused = conn != nullptr;
  for (int tries = 0;; ++tries) {
    if (conn == nullptr) {
      auto fresh = connect(request, key);
      if (!fresh) return propagate(fresh.failure());
      conn = std::move(*fresh);
    }
    if (cancel != nullptr && !cancel->attach(conn->tcp().socket().native_handle())) {
      return makeError(kCancelledReason);
    }
    Attempt attempt;
    bool reusable = false;
    auto outcome = attemptOn(*conn, request, attempt, reusable);
    if (cancel != nullptr) {
      cancel->detach();
      // A shut-down socket reads as a cut answer; the reason is the cancellation, not the peer.
      if (cancel->cancelled()) return makeError(kCancelledReason);
    }
    if (outcome) {
      if (reusable) keepIdle(std::move(conn));
      return std::move(*outcome);
    }
    // A kept connection that the server closed while it idled fails before any answer: the request is
    // sent once more on a new connection, as nothing of it can have been acted on.
    if (reused && tries == 0 && !attempt.headBytesArrived && !isTimeout(attempt.error)) {
      conn.reset();
      continue;
    }
    if (isTimeout(attempt.error)) return makeError(headTimeoutReason());
    if (attempt.stage == Stage::Sending) return makeError(ioReason(attempt.error, *conn, "write"));
    if (attempt.error == http::error::header_limit) {
      return makeError("net/http: server response headers exceeded " + std::to_string(kMaxHeadBytes) +
                       " bytes; aborted");
    }
    if (attempt.error.category() == http::make_error_code(http::error::bad_version).category() &&
        attempt.error != http::error::end_of_stream && attempt.error != http::error::partial_message) {
      return makeError("malformed HTTP response");
    }
    return makeError(ioReason(attempt.error, *conn, "read"));
  }
}

}  // namespace tamlo::net
