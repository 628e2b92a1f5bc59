// Output and exit status for the outcome of one query or single-ingest call.
#pragma once

#include <string>
#include <string_view>

#include "core/io.h"
#include "core/result.h"
#include "net/appliance_call.h"

namespace tamlo::answers {

// A transport error or a status outside 2xx is reported and gives 1; a 2xx answer prints the status line
// (unless quiet) and the body, and gives 0.
int emitWield(const Result<net::ApplianceResponse>& outcome, bool quiet, std::string_view label, Io io);

}  // namespace tamlo::answers
