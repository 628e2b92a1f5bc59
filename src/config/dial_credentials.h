// The configuration's credentials in the form the gRPC dialler takes, so that the dialler never needs
// the whole configuration.
#pragma once

#include "config/config.h"
#include "net/grpc_dial.h"

namespace tamlo::config {

net::DialCredentials dialCredentials(const Config& c);

}  // namespace tamlo::config
