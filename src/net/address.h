// Host and port handling shared by the target rules and the gRPC dialer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tamlo::net {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" the way network addresses are conventionally split: exactly one colon
// outside brackets, brackets only around the whole host. Returns nothing when the text does not split.
std::optional<HostPort> splitHostPort(std::string_view address);

struct IpInfo {
  bool v6 = false;            // an IPv6 literal, IPv4-mapped ones included
  bool loopback = false;      // 127.0.0.0/8, ::1 (and IPv4-mapped forms of 127/8)
  bool privateRange = false;  // 10/8, 172.16/12, 192.168/16, fc00::/7
};
// Parses a literal IPv4 or IPv6 address (no brackets, no zone resolution); nothing for host names.
std::optional<IpInfo> parseIp(std::string_view host);

}  // namespace tamlo::net
