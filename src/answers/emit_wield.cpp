#include "answers/emit_wield.h"

#include "core/exit_status.h"
#include "corpus/corpus_call.h"
#include "service/service_body.h"

namespace tamlo::answers {

int emitWield(const Result<net::ApplianceResponse>& outcome, bool quiet, std::string_view label, Io io) {
  if (!outcome) {
    io.err << "error: " + outcome.error() + "\n";
    return exitStatusFor(outcome.failure());
  }
  const net::ApplianceResponse& response = *outcome;
  if (response.status == 503) {
    // Scripts asked for an answer need a parseable reason even with --quiet, so this one goes to stdout.
    io.out << tamlo::corpus::unavailableObject(response.body) + "\n";
    if (!quiet) io.err << "error: " + std::string(tamlo::corpus::kLlmUnavailableText) + "\n";
    return kExitFailure;
  }
  if (response.status < 200 || response.status > 299) {
    io.err << "error: " + net::unexpectedStatusText(response) + "\n";
    return kExitFailure;
  }
  if (!quiet) io.err << "✓ " + std::string(label) + "  [appliance]\n";
  service::writeBody(io.out, response.body);
  return kExitSuccess;
}

}  // namespace tamlo::answers
