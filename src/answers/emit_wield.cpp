#include "answers/emit_wield.h"

#include "core/exit_status.h"
#include "service/service_body.h"
#include "text/json_writer.h"
#include "text/trim.h"

namespace tamlo::answers {

std::string unavailableObject(std::string_view body) {
  std::string_view detail = trimSpace(body);
  if (detail.empty()) detail = "appliance LLM unavailable";
  json::Writer w;
  w.beginObject();
  w.key("code").string("llm_unavailable");
  w.key("error").string(detail);
  w.endObject();
  return w.take();
}

int emitWield(const Result<net::ApplianceResponse>& outcome, bool quiet, std::string_view label, Io io) {
  if (!outcome) {
    io.err << "error: " + outcome.error() + "\n";
    return exitStatusFor(outcome.failure());
  }
  const net::ApplianceResponse& response = *outcome;
  if (response.status == 503) {
    // Scripts asked for an answer need a parseable reason even with --quiet, so this one goes to stdout.
    io.out << unavailableObject(response.body) + "\n";
    if (!quiet) io.err << "error: appliance LLM unavailable (503) — retry with --mode vectors\n";
    return kExitFailure;
  }
  if (response.status < 200 || response.status > 299) {
    io.err << "error: appliance returned " + std::to_string(response.status) + ": " +
                  std::string(trimSpace(response.body)) + "\n";
    return kExitFailure;
  }
  if (!quiet) io.err << "✓ " + std::string(label) + "  [appliance]\n";
  service::writeBody(io.out, response.body);
  return kExitSuccess;
}

}  // namespace tamlo::answers
