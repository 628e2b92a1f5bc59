// Output and exit status for the outcome of one query or single-ingest call.
#pragma once

#include <string>
#include <string_view>

#include "core/io.h"
#include "core/result.h"
#include "net/appliance_call.h"

namespace tamlo::answers {

// The object written to standard output when the appliance answers 503 (no language model):
// {"code":"llm_unavailable","error":<trimmed body, or "appliance LLM unavailable">}.
std::string unavailableObject(std::string_view body);

// A transport error or a status outside 2xx is reported and gives 1; a 2xx answer prints the status line
// (unless quiet) and the body, and gives 0.
int emitWield(const Result<net::ApplianceResponse>& outcome, bool quiet, std::string_view label, Io io);

}  // namespace tamlo::answers
