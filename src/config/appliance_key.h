// The API key that HTTP calls send: the configured key, else the key file an appliance installs.
#pragma once

#include <string>

#include "config/config.h"

namespace tamlo::config {

// The configured key trimmed, else the appliance key file ($APPLIANCE_KEY_FILE, else
// /var/lib/tamlo/api_key) trimmed, else empty.
std::string applianceKey(const Config& c);

}  // namespace tamlo::config
