#include "config/dial_credentials.h"

namespace tamlo::config {

net::DialCredentials dialCredentials(const Config& c) {
  return net::DialCredentials{
      .certFile = expandHome(c.auth.cert),
      .keyFile = expandHome(c.auth.key),
      .caFile = expandHome(c.auth.ca),
      .hasApiKey = !c.auth.apiKey.empty(),
  };
}

}  // namespace tamlo::config
