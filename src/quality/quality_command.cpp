/*
 * Runs the `quality score` subcommand. It reads evaluation rows from --file, resolves the model,
 * target and API key from flags and config, posts the rows to the appliance's nDCG endpoint and
 * reports the per-query scores. Each step that can fail writes one error line to io.err and
 * returns at once, so a step only runs after every step before it has succeeded. The result goes
 * out either as the response body (--quiet) or as a summary line and a table. After that,
 * --min-ndcg decides the exit status.
 */
#include "quality/quality_command.h"

#include "cli/flags.h"
#include "cli/help_word.h"
#include "config/address_class.h"
#include "config/appliance_key.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "net/appliance_call.h"
#include "quality/quality_api.h"
#include "quality/quality_help.h"
#include "quality/quality_rows.h"
#include "quality/quality_table.h"
#include "quality/score_flags.h"
#include "service/service_body.h"
#include "text/quote.h"

namespace tamlo::quality {

namespace {

// This path is only ever posted to an address that passes the HTTP check below; a target of any
// other address class is refused before the request.
constexpr std::string_view kScorePath = "/v1/quality/ndcg";

// A negative or NaN threshold turns the gate off; a mean equal to the threshold passes.
bool gateFails(double threshold, double mean) { return threshold >= 0 && threshold > mean; }

}  // namespace

int runQualityScore(const std::vector<std::string>& args, Io io) {
  // Only the first argument is checked, and this happens before flag parsing. So `score --help`
  // prints help and succeeds even when the later flags would not parse.
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << qualityHelp() << '\n';
    return kExitSuccess;
  }
  cli::FlagSet fs("quality score", io);
  const ScoreFlags flags = defineScoreFlags(fs);
  fs.setUsage([&io] { io.out << qualityHelp() << '\n'; });
  // A returned status means the run stops there (a parse error or a usage request); an empty
  // optional means go on with the parsed flags.
  if (auto status = fs.parse(args)) return *status;

  if (flags.file->empty()) {
    io.err << "error: --file is required\n"
              "\n  Example: tamlo-cli quality score --file eval_rows.tsv --min-ndcg 0.75\n"
              "\n  Full help: tamlo-cli quality --help\n";
    return kExitFailure;
  }
  auto rows = parseQualityFile(*flags.file);
  if (!rows) {
    io.err << "error: " + rows.error() + "\n";
    return exitStatusFor(rows.failure());
  }
  // A file that reads without error but yields no rows is refused here rather than sent as an
  // empty request.
  if (rows->empty()) {
    io.err << "error: no rows parsed from " + *flags.file + "\n";
    return kExitFailure;
  }

  const config::Config cfg = config::loadConfig();
  const std::string model = config::effectiveModel(cfg, *flags.model);
  const std::string target = config::effectiveTarget(cfg, *flags.target);
  // An empty address means the config knows no target by that name.
  const std::string address = cfg.resolveTarget(target);
  if (address.empty()) {
    io.err << "error: unknown target " + quote(target) + "\n";
    return kExitFailure;
  }
  if (!config::isHttpAddress(address)) {
    io.err << "error: quality score needs an HTTP target, got " + quote(target) + " (" + address +
                  ") — POST /v1/quality/ndcg is HTTP-only, there is no gRPC path\n";
    return kExitFailure;
  }
  const std::string key = config::applianceKey(cfg);
  if (key.empty()) {
    io.err << "error: no API key — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE\n";
    return kExitFailure;
  }

  auto response = net::appliancePost(address, kScorePath, key, qualityRequestBody(*rows, *flags.k, model));
  if (!response) {
    io.err << "error: " + response.error() + "\n";
    return exitStatusFor(response.failure());
  }
  // Any status other than 200 fails the command, including other 2xx codes; qualityErrorMessage
  // turns the body into the text shown after the code.
  if (response->status != 200) {
    io.err << "error: " + std::to_string(response->status) + " " +
                  qualityErrorMessage(response->body, response->status) + "\n";
    return kExitFailure;
  }
  // The response is decoded even under --quiet. A malformed body still fails the command, and the
  // gate below still gets a mean to check.
  auto result = decodeQualityScoreResult(response->body);
  if (!result) {
    io.err << "error: parse response: " + result.error() + "\n";
    return exitStatusFor(result.failure());
  }

  if (*flags.quiet) {
    // Quiet mode writes the service's body, passed through withRequestedModel, in place of the
    // summary line and table.
    service::writeBody(io.out, service::withRequestedModel(response->body, model));
  } else {
    io.err << "✓ quality score  model=" + model + "  queries=" + std::to_string(result->queries.size()) +
                  "  tokens=" + std::to_string(result->tokensUsed) + "  [" + target + "]\n";
    printQualityTable(io.out, result->queries, result->meanNDCGAtK);
  }

  // The gate runs after the output is written, so a failing run still shows its scores. With
  // --min-ndcg 0.75 and a mean of 0.712 it fails with shortfall 0.038; a mean of exactly 0.75
  // passes.
  if (gateFails(*flags.minNDCG, result->meanNDCGAtK)) {
    // Flushing stdout first keeps the table or body ahead of the gate error when both streams go
    // to one terminal or file.
    io.out.flush();
    io.err << "error: mean nDCG@k " + threeDecimals(result->meanNDCGAtK) + " is below --min-ndcg " +
                  threeDecimals(*flags.minNDCG) + " (shortfall " + threeDecimals(*flags.minNDCG - result->meanNDCGAtK) +
                  ")\n";
    return kExitFailure;
  }
  return kExitSuccess;
}

int runQuality(const std::vector<std::string>& args, Io io) {
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << qualityHelp() << '\n';
    return kExitSuccess;
  }
  // `score` is the only subcommand; any other first word, or none at all, is a failure with a
  // hint.
  if (args.empty() || args.front() != "score") {
    io.err << "error: missing subcommand — try `tamlo-cli quality score --file rows.tsv`\n"
              "\n  Full help: tamlo-cli quality --help\n";
    return kExitFailure;
  }
  // The subcommand word is dropped, so runQualityScore sees only its own flags.
  return runQualityScore(std::vector<std::string>(args.begin() + 1, args.end()), io);
}

}  // namespace tamlo::quality
