// The API key that HTTP calls send: the configured key, else the key file an appliance installs.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"

namespace tamlo::config {

// The configured key trimmed, else the appliance key file ($APPLIANCE_KEY_FILE, else
// /var/lib/tamlo/api_key) trimmed, else empty.
std::string applianceKey(const Config& c);

// What a command reports, after "error: ", when applianceKey is empty: the corpus and scoring calls, and
// the embed call to an HTTP target.
inline constexpr std::string_view kNoApiKeyText =
    "no API key — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE";
inline constexpr std::string_view kNoApplianceKeyText =
    "no API key for appliance target — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE";

}  // namespace tamlo::config
