/*
 * Picks the proxy for a target URL from environment lookups and builds the proxy's Basic
 * credentials. proxyFor skips loopback hosts, then consults NO_PROXY through noProxyMatches, which
 * splits the list and compares each token as a CIDR range when the host is an IP literal or as a
 * domain suffix otherwise. It then takes the scheme's variable, falls back to all_proxy, and
 * normalises the result into an http URL with a port. Every lookup goes through an EnvLookup; the
 * one-argument overload reads the process environment with getenv.
 */
#include "net/proxy_env.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>

#include "text/percent_escape.h"

namespace tamlo::net {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// An address as bytes, 4 for IPv4 and 16 for IPv6; nothing for a host name.
std::optional<std::string> addressBytes(std::string_view text) {
  const std::string owned(text);
  std::array<unsigned char, 16> bytes{};
  // Only the first 4 bytes are kept for IPv4, so the result's size tells the family apart from
  // IPv6's 16.
  if (inet_pton(AF_INET, owned.c_str(), bytes.data()) == 1) return std::string(bytes.begin(), bytes.begin() + 4);
  if (inet_pton(AF_INET6, owned.c_str(), bytes.data()) == 1) return std::string(bytes.begin(), bytes.end());
  return std::nullopt;
}

// "10.0.0.0/8", "fd00::/8" or a single address (all its bits) against an address of the same family.
bool cidrMatches(std::string_view pattern, const std::string& address) {
  const auto slash = pattern.find('/');
  const auto network = addressBytes(pattern.substr(0, slash));
  if (!network || network->size() != address.size()) return false;
  const int maxBits = static_cast<int>(address.size()) * 8;
  int bits = maxBits;
  if (slash != std::string_view::npos) {
    bits = std::atoi(std::string(pattern.substr(slash + 1)).c_str());
    if (bits <= 0 || bits > maxBits) bits = maxBits;
  }
  // Bits go most significant first: for bit 11, byte 11/8 = 1 and mask 0x80 >> 3 = 0x10.
  for (int i = 0; i < bits; ++i) {
    const int mask = 0x80 >> (i % 8);
    if ((((*network)[i / 8]) & mask) != ((address[i / 8]) & mask)) return false;
  }
  return true;
}

// example.com and .example.com both cover example.com and www.example.com, never notexample.com.
bool domainMatches(std::string_view pattern, std::string_view host) {
  if (pattern.ends_with('.')) pattern.remove_suffix(1);
  if (pattern.starts_with('.')) pattern.remove_prefix(1);
  if (pattern.empty()) return false;
  if (pattern.size() == host.size()) return equalsIgnoreCase(pattern, host);
  return pattern.size() < host.size() && host[host.size() - pattern.size() - 1] == '.' &&
         equalsIgnoreCase(pattern, host.substr(host.size() - pattern.size()));
}

const char* firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = env(name);
    // An empty value counts as unset and the next name is tried.
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

bool noProxyMatches(std::string_view noProxy, std::string_view host) {
  if (noProxy == "*") return true;
  const auto address = addressBytes(host);
  // A fully qualified name such as "example.com." loses its trailing dot so it matches like
  // "example.com".
  if (!address && host.ends_with('.')) host.remove_suffix(1);
  size_t at = 0;
  while (at < noProxy.size()) {
    const size_t end = noProxy.find_first_of(", \t", at);
    const std::string_view token =
        noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Empty tokens, from separators side by side, are skipped.
    if (!token.empty() && (address ? cidrMatches(token, *address) : domainMatches(token, host))) return true;
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

Result<std::optional<Url>> proxyFor(const Url& target, const EnvLookup& env) {
  // Loopback is decided before NO_PROXY, so no variable can send it through a proxy.
  if (isLoopbackHost(target.host)) return std::optional<Url>();
  if (const char* noProxy = firstSet(env, {"no_proxy", "NO_PROXY"}); noProxy != nullptr) {
    if (noProxyMatches(noProxy, target.host)) return std::optional<Url>();
  }
  const char* proxy =
      target.scheme == "https" ? firstSet(env, {"https_proxy", "HTTPS_PROXY"}) : firstSet(env, {"http_proxy"});
  if (proxy == nullptr) proxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
  if (proxy == nullptr) return std::optional<Url>();

  std::string text(proxy);
  if (text.find("://") == std::string::npos) text.insert(0, "http://");
  auto url = parseUrl(text);
  if (!url) return propagate(url.failure(), "invalid proxy address " + std::string(proxy) + ": ");
  if (url->scheme != "http") return makeError("unsupported proxy scheme \"" + url->scheme + "\"");
  if (url->port.empty()) url->port = "1080";
  return std::optional<Url>(std::move(*url));
}

Result<std::optional<Url>> proxyFor(const Url& target) {
  return proxyFor(target, [](const char* name) -> const char* { return std::getenv(name); });
}

std::string proxyAuthorization(const Url& proxy) {
  if (proxy.userinfo.empty()) return {};
  const std::string& userinfo = proxy.userinfo;
  const auto colon = userinfo.find(':');
  const std::string rawUser = userinfo.substr(0, colon);
  const std::string rawPassword = colon == std::string::npos ? "" : userinfo.substr(colon + 1);
  // A user or password that fails to percent-decode is used as written.
  auto user = percentDecode(rawUser, false);
  auto password = percentDecode(rawPassword, false);
  const std::string plain = (user ? *user : rawUser) + ":" + (password ? *password : rawPassword);
  // Four characters per started 3-byte group plus the NUL EVP_EncodeBlock writes: 5 bytes need
  // 4*((5+2)/3)+1 = 9; the resize below drops the NUL.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                      reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  encoded.resize(static_cast<size_t>(std::max(length, 0)));
  return "Basic " + encoded;
}

}  // namespace tamlo::net
