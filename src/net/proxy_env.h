// The proxy a request goes through, chosen from the environment the way command-line HTTP tools have long
// read it: <scheme>_proxy (for http only the lower-case name, since a CGI program's HTTP_PROXY comes from
// a request header), else ALL_PROXY, unless NO_PROXY lists the host. An empty variable counts as unset.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "net/url.h"

namespace tamlo::net {

using EnvLookup = std::function<const char*(const char*)>;

// Whether a NO_PROXY list ("*", or host names, domain suffixes and IP addresses or CIDR ranges separated
// by commas or blanks) covers `host`.
bool noProxyMatches(std::string_view noProxy, std::string_view host);

// The proxy for a request to `target`, or nothing for a direct connection. Loopback hosts never go
// through a proxy. A proxy written without a scheme is an HTTP proxy; one without a port listens on 1080.
Result<std::optional<Url>> proxyFor(const Url& target, const EnvLookup& env);
Result<std::optional<Url>> proxyFor(const Url& target);

// The Proxy-Authorization value for the credentials of a proxy URL ("Basic ..."); empty without any.
std::string proxyAuthorization(const Url& proxy);

}  // namespace tamlo::net
