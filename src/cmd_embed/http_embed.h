// Embedding over the service's HTTP API: one JSON call to <base>/v1/embed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cmd_embed/embed_request.h"
#include "config/config.h"
#include "core/io.h"
#include "core/result.h"
#include "net/appliance_call.h"

namespace tamlo::embed {

// The HTTP path of `embed` to its end; returns the exit status.
// The request's address is the HTTP base URL.
int runApplianceEmbed(const EmbedRequest& request, const std::vector<std::string>& texts, const config::Config& cfg,
                      Io io);

}  // namespace tamlo::embed
