#include "cmd_quality/quality_command.h"

#include "cli/flags.h"
#include "cli/help_word.h"
#include "cmd_quality/quality_help.h"
#include "cmd_quality/quality_table.h"
#include "cmd_quality/score_flags.h"
#include "config/appliance_key.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "core/report_error.h"
#include "scoring/quality_api.h"
#include "scoring/quality_rows.h"
#include "scoring/score_call.h"
#include "service/service_body.h"

namespace tamlo::quality {

namespace {

// A negative or NaN threshold turns the gate off; a mean equal to the threshold passes.
bool gateFails(double threshold, double mean) { return threshold >= 0 && threshold > mean; }

}  // namespace

int runQualityScore(const std::vector<std::string>& args, Io io) {
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << qualityHelp() << '\n';
    return kExitSuccess;
  }
  cli::FlagSet fs("quality score", io);
  const ScoreFlags flags = defineScoreFlags(fs);
  fs.setUsage([&io] { io.out << qualityHelp() << '\n'; });
  if (auto status = fs.parse(args)) return *status;

  if (flags.file->empty()) {
    io.err << "error: --file is required\n"
              "\n  Example: tamlo-cli quality score --file eval_rows.tsv --min-ndcg 0.75\n"
              "\n  Full help: tamlo-cli quality --help\n";
    return kExitFailure;
  }
  auto rows = scoring::parseQualityFile(*flags.file);
  if (!rows) return reportError(io.err, rows.failure());
  if (rows->empty()) {
    io.err << "error: no rows parsed from " + *flags.file + "\n";
    return kExitFailure;
  }

  const config::Config cfg = config::loadConfig();
  const std::string model = config::effectiveModel(cfg, *flags.model);
  const std::string target = config::effectiveTarget(cfg, *flags.target);
  auto address = scoring::scoringAddress(target, cfg);
  if (!address) return reportError(io.err, address.failure());
  const std::string key = config::applianceKey(cfg);
  if (key.empty()) return reportError(io.err, makeError(std::string(config::kNoApiKeyText)));

  auto answer = scoring::scoreRows(*address, key, *rows, *flags.k, model);
  if (!answer) return reportError(io.err, answer.failure());
  const scoring::QualityScoreResult& result = answer->result;

  if (*flags.quiet) {
    service::writeBody(io.out, answer->body);
  } else {
    io.err << "✓ quality score  model=" + model + "  queries=" + std::to_string(result.queries.size()) +
                  "  tokens=" + std::to_string(result.tokensUsed) + "  [" + target + "]\n";
    printQualityTable(io.out, result.queries, result.meanNDCGAtK);
  }

  if (gateFails(*flags.minNDCG, result.meanNDCGAtK)) {
    io.out.flush();
    io.err << "error: mean nDCG@k " + threeDecimals(result.meanNDCGAtK) + " is below --min-ndcg " +
                  threeDecimals(*flags.minNDCG) + " (shortfall " + threeDecimals(*flags.minNDCG - result.meanNDCGAtK) +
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
  if (args.empty() || args.front() != "score") {
    io.err << "error: missing subcommand — try `tamlo-cli quality score --file rows.tsv`\n"
              "\n  Full help: tamlo-cli quality --help\n";
    return kExitFailure;
  }
  return runQualityScore(std::vector<std::string>(args.begin() + 1, args.end()), io);
}

}  // namespace tamlo::quality
