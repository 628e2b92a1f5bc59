#include "cmd_answers/emit_wield.h"

#include "core/exit_status.h"
#include "core/report_error.h"
#include "corpus/corpus_call.h"
#include "service/service_body.h"

namespace tamlo::answers {

int emitWield(const Result<corpus::CorpusReply>& outcome, bool quiet, std::string_view label, Io io) {
  if (!outcome) return reportError(io.err, outcome.failure());
  const corpus::CorpusReply& response = *outcome;
  if (response.llmUnavailable) {
    // Scripts asked for an answer need a parseable reason even with --quiet, so this one goes to stdout.
    io.out << tamlo::corpus::unavailableObject(response.body) + "\n";
    if (!quiet) io.err << "error: " + std::string(tamlo::corpus::kLlmUnavailableText) + "\n";
    return kExitFailure;
  }
  if (!quiet) io.err << "✓ " + std::string(label) + "  [appliance]\n";
  service::writeBody(io.out, response.body);
  return kExitSuccess;
}

}  // namespace tamlo::answers
