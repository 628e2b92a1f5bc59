#include "net/address.h"

#include <array>
#include <cstdint>

namespace tamlo::net {

std::optional<HostPort> splitHostPort(std::string_view address) {
  // The port starts after the last colon; everything before it must be a host with no colon of its own
  // unless the whole host sits in brackets.
  const size_t lastColon = address.rfind(':');
  if (lastColon == std::string_view::npos) return std::nullopt;

  std::string_view host;
  size_t noOpenFrom = 0;   // no '[' may appear from here on
  size_t noCloseFrom = 0;  // no ']' may appear from here on
  if (address[0] == '[') {
    const size_t close = address.find(']');
    // The first ']' must stand right before the last ':'.
    if (close == std::string_view::npos || close + 1 != lastColon) return std::nullopt;
    host = address.substr(1, close - 1);
    noOpenFrom = 1;
    noCloseFrom = close + 1;
  } else {
    host = address.substr(0, lastColon);
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (address.find('[', noOpenFrom) != std::string_view::npos) return std::nullopt;
  if (address.find(']', noCloseFrom) != std::string_view::npos) return std::nullopt;
  return HostPort{std::string(host), std::string(address.substr(lastColon + 1))};
}

namespace {

using Bytes16 = std::array<uint8_t, 16>;

// Exactly four decimal fields of 0..255. A leading zero is refused: "010" reads as 8 to some parsers
// and 10 to others, so accepting it would let two programs disagree on which host is meant.
bool parseIpv4(std::string_view s, uint8_t* out) {
  int value = 0;
  int digits = 0;
  int field = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      if (digits == 1 && value == 0) return false;
      value = value * 10 + (c - '0');
      ++digits;
      if (value > 255) return false;
    } else if (c == '.') {
      if (digits == 0 || i + 1 == s.size() || field == 3) return false;
      out[field++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
    } else {
      return false;
    }
  }
  if (field != 3 || digits == 0) return false;
  out[3] = static_cast<uint8_t>(value);
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to eight groups of one to four hex digits, at most one "::" standing for at least one zero group,
// optionally ending in a dotted IPv4 address that fills the last 32 bits.
bool parseIpv6(std::string_view s, Bytes16& ip) {
  ip.fill(0);
  int ellipsis = -1;  // byte offset where "::" stands
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return true;
  }
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      const int h = hexValue(s[off]);
      if (h < 0) break;
      if (off > 3) return false;
      acc = (acc << 4) | static_cast<uint32_t>(h);
    }
    if (off == 0) return false;

    if (off < s.size() && s[off] == '.') {
      if ((ellipsis < 0 && i != 12) || i + 4 > 16) return false;
      if (!parseIpv4(s, ip.data() + i)) return false;
      s = {};
      i += 4;
      break;
    }

    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':' || s.size() == 1) return false;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return false;

  if (i < 16) {
    if (ellipsis < 0) return false;
    const int gap = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + gap] = ip[j];
    for (int j = ellipsis; j < ellipsis + gap; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return false;
  }
  return true;
}

void classifyIpv4(const uint8_t* a, IpInfo& info) {
  info.loopback = a[0] == 127;
  info.privateRange = a[0] == 10 || (a[0] == 172 && (a[1] & 0xf0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::optional<IpInfo> parseIp(std::string_view host) {
  // The first separator decides the family, so "1.2.3.4%eth0" and "%eth0" are refused as IPv4.
  const size_t sep = host.find_first_of(".:%");
  if (sep == std::string_view::npos || host[sep] == '%') return std::nullopt;

  IpInfo info;
  if (host[sep] == '.') {
    uint8_t v4[4];
    if (!parseIpv4(host, v4)) return std::nullopt;
    classifyIpv4(v4, info);
    return info;
  }

  // A zone ("fe80::1%eth0") names the link, not the address; it must not be empty when given.
  if (const size_t pct = host.find('%'); pct != std::string_view::npos) {
    if (pct + 1 == host.size()) return std::nullopt;
    host = host.substr(0, pct);
  }
  Bytes16 ip;
  if (!parseIpv6(host, ip)) return std::nullopt;
  info.v6 = true;

  bool mapped = ip[10] == 0xff && ip[11] == 0xff;
  for (int j = 0; j < 10; ++j) mapped = mapped && ip[j] == 0;
  if (mapped) {
    classifyIpv4(ip.data() + 12, info);
    return info;
  }
  bool loopback = ip[15] == 1;
  for (int j = 0; j < 15; ++j) loopback = loopback && ip[j] == 0;
  info.loopback = loopback;
  info.privateRange = (ip[0] & 0xfe) == 0xfc;
  return info;
}

}  // namespace tamlo::net
