#include "cmd_answers/answers_command.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "cli/flags.h"
#include "cli/help_word.h"
#include "cmd_answers/answers_help.h"
#include "cmd_answers/bulk_ingest.h"
#include "cmd_answers/emit_wield.h"
#include "cmd_answers/wield_request.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "core/report_error.h"
#include "corpus/corpus_call.h"
#include "resumable/jobs.h"
#include "source/read_text.h"

namespace tamlo::answers {

namespace {

int missingCorpus(Io io) {
  io.err << "error: missing <corpus>\n\n"
            "usage: tamlo-cli answers <corpus> (--query STR [--mode vectors|answer] | --ingest STR | "
            "--ingest-file PATH)\n"
            "\n  Full help: tamlo-cli answers --help\n";
  return kExitFailure;
}

int ingestOne(const tamlo::corpus::CorpusAccess& access, const std::string& corpus, const WieldRequest& req, Io io) {
  std::string text = req.ingest;
  std::string name = req.name;
  if (!req.ingestFile.empty()) {
    auto content = source::readFileText(req.ingestFile);
    if (!content) return reportError(io.err, propagate(content.failure(), "read file: "));
    text = std::move(content).value();
    if (name.empty()) name = req.ingestFile;
  }
  return emitWield(tamlo::corpus::ingestDocument(access, corpus, text, name), req.quiet, "ingested → " + corpus, io);
}

int queryOne(const tamlo::corpus::CorpusAccess& access, const std::string& corpus, const WieldRequest& req,
             std::optional<bool> addQueryInstruction, Io io) {
  const std::string& mode = req.mode;
  if (std::find(kQueryModes.begin(), kQueryModes.end(), mode) == kQueryModes.end()) {
    return reportError(io.err, makeError(std::string(tamlo::corpus::kBadModeText)));
  }
  return emitWield(tamlo::corpus::queryCorpus(access, corpus, req.query, mode, req.topK, addQueryInstruction),
                   req.quiet, mode + " query → " + corpus, io);
}

}  // namespace

int runWield(const std::vector<std::string>& args, Io io) {
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << answersHelp() + "\n";
    return kExitSuccess;
  }
  if (args.empty() || args.front().starts_with("-")) return missingCorpus(io);
  const std::string& corpus = args.front();

  WieldRequest req;
  cli::FlagSet fs("answers", io);
  defineWieldFlags(fs, req);
  fs.setUsage([&io] { io.out << answersHelp() + "\n"; });
  if (auto status = fs.parse(std::vector<std::string>(args.begin() + 1, args.end()))) return *status;
  const Result<int> jobs = resumable::parseJobs(req.bulk.jobsText);
  if (!jobs) return reportError(io.err, jobs.failure());
  req.bulk.jobs = *jobs;

  std::optional<bool> addQueryInstruction;
  for (const std::string& name : fs.setFlags()) {
    if (name == "add-query-instruction") addQueryInstruction = req.addQueryInstruction;
  }

  const config::Config cfg = config::loadConfig();
  auto access = tamlo::corpus::corpusAccess(req.target, cfg);
  if (!access) return reportError(io.err, access.failure());

  if (!req.bulk.ingestDir.empty()) {
    req.bulk.baseUrl = access->base;
    req.bulk.apiKey = access->key;
    req.bulk.corpus = corpus;
    req.bulk.quiet = req.quiet;
    return runBulkIngest(req.bulk, io);
  }
  if (!req.ingest.empty() || !req.ingestFile.empty()) return ingestOne(*access, corpus, req, io);
  if (!req.query.empty()) return queryOne(*access, corpus, req, addQueryInstruction, io);
  io.err << "error: provide --query (with --mode), --ingest, or --ingest-file\n";
  return kExitFailure;
}

}  // namespace tamlo::answers
