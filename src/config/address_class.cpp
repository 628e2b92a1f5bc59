#include "config/address_class.h"

#include <optional>
#include <string>

#include "net/address.h"

namespace tamlo::config {

bool isHttpAddress(std::string_view address) {
  return address.starts_with("http://") || address.starts_with("https://");
}

bool targetUsesTLS(std::string_view address) {
  std::string host(address);
  if (std::optional<net::HostPort> hp = net::splitHostPort(address)) host = hp->host;
  std::optional<net::IpInfo> ip = net::parseIp(host);
  if (ip && (ip->loopback || ip->privateRange)) return false;
  return true;
}

}  // namespace tamlo::config
