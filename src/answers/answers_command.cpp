/*
 * Runs `answers` for one corpus: the first argument names the corpus and the rest are flags parsed
 * into a WieldRequest. runWield then resolves the base URL and API key from the loaded config and
 * picks one action in a fixed order: bulk ingest from --ingest-dir, then a single ingest from
 * --ingest or --ingest-file, then a query. A single action posts one body under the corpus path
 * and passes the outcome to emitWield, which writes the result and gives the exit status.
 */
#include "answers/answers_command.h"

#include <cstdint>
#include <optional>

#include "answers/answers_help.h"
#include "answers/bulk_ingest.h"
#include "answers/emit_wield.h"
#include "cli/flags.h"
#include "cli/help_word.h"
#include "config/appliance_key.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "corpus/corpus_call.h"
#include "corpus/corpus_path.h"
#include "folder/jobs.h"
#include "net/appliance_call.h"
#include "source/read_text.h"

namespace tamlo::answers {

namespace {

// What `answers` was asked to do; its flags fill this value directly, each flag defined once. The
// --ingest-dir flags fill the bulk-ingest request itself, which the command completes with the target, the
// key and the corpus before handing it over.
struct WieldRequest {
  std::string query;
  std::string mode;
  int64_t topK = 0;
  // Only forwarded when the flag was named on the command line; see runWield.
  bool addQueryInstruction = true;
  std::string ingest;
  // When set, the file's content replaces the --ingest text.
  std::string ingestFile;
  std::string name;
  std::string target;
  bool quiet = false;
  BulkIngestRequest bulk;
};

void defineFlags(cli::FlagSet& fs, WieldRequest& r) {
  fs.stringVar(&r.query, "query", "", "Query text (retrieval or grounded answer)");
  fs.stringVar(&r.mode, "mode", "vectors", "Query mode: vectors | answer");
  fs.intVar(&r.topK, "top-k", 5, "Number of hits to retrieve");
  fs.boolVar(&r.addQueryInstruction, "add-query-instruction", true,
             "Prepend the retrieval instruction to the embedded query (server default: on)");
  fs.stringVar(&r.ingest, "ingest", "", "Ingest this text as a document");
  fs.stringVar(&r.ingestFile, "ingest-file", "", "Ingest this file as a document");
  fs.stringVar(&r.bulk.ingestDir, "ingest-dir", "", "Bulk-ingest a local directory or s3://bucket/prefix");
  fs.boolVar(&r.bulk.resume, "resume", false, "--ingest-dir: skip files/objects already ingested");
  fs.intVar(&r.bulk.maxDocs, "max-docs", 0, "--ingest-dir: stop after N documents (0 = unlimited)");
  fs.intVar(&r.bulk.maxDocBytes, "max-doc-bytes", 0,
            "--ingest-dir: skip (and list) documents larger than N bytes; they are not marked done "
            "(0 = server cap only)");
  fs.boolVar(&r.bulk.async, "async", false,
             "--ingest-dir: submit each document as an async job and wait for it (documents up to 30 MB; "
             "needed for anything over ~500 KB)");
  fs.stringVar(&r.bulk.shard, "shard", "",
               "--ingest-dir: work on one slice I/N of the corpus (e.g. 0/2); each shard needs its own "
               "working directory");
  fs.intVar(&r.bulk.jobs, "jobs", 1, "--ingest-dir: documents in flight at once (1-64)");
  fs.intVar(&r.bulk.asyncPollSeconds, "async-poll-seconds", 15, "--async: seconds between job status checks");
  fs.intVar(&r.bulk.asyncTimeoutMinutes, "async-timeout-minutes", 600,
            "--async: give up on one document after N minutes");
  fs.stringVar(&r.bulk.s3Endpoint, "s3-endpoint", "",
               "--ingest-dir s3://...: S3-compatible endpoint (default: $AWS_ENDPOINT_URL)");
  fs.stringVar(&r.name, "name", "", "Document name (ingest)");
  fs.stringVar(&r.target, "target", "", "Target (default: appliance)");
  fs.boolVar(&r.quiet, "quiet", false, "Suppress status line, output JSON only");
}

// Reached when no argument is given or the first one starts with "-": the corpus has to come
// first, because only the arguments after it are parsed as flags.
int missingCorpus(Io io) {
  io.err << "error: missing <corpus>\n\n"
            "usage: tamlo-cli answers <corpus> (--query STR [--mode vectors|answer] | --ingest STR | "
            "--ingest-file PATH)\n"
            "\n  Full help: tamlo-cli answers --help\n";
  return kExitFailure;
}

// With --ingest-file the document name falls back to the file's path when --name is empty; a read
// failure maps its kind of failure to the exit status before anything is sent.
int ingestOne(const std::string& base, const std::string& key, const std::string& corpus, const WieldRequest& req,
              Io io) {
  std::string text = req.ingest;
  std::string name = req.name;
  if (!req.ingestFile.empty()) {
    auto content = source::readFileText(req.ingestFile);
    if (!content) {
      io.err << "error: read file: " + content.error() + "\n";
      return exitStatusFor(content.failure());
    }
    text = std::move(content).value();
    if (name.empty()) name = req.ingestFile;
  }
  auto outcome = net::appliancePost(base, tamlo::corpus::corpusPath(corpus, "/documents"), key,
                                    tamlo::corpus::ingestBody(text, name));
  return emitWield(outcome, req.quiet, "ingested → " + corpus, io);
}

// The mode is checked here, not by the flag parser, so any value other than "vectors" or "answer"
// fails before a request is made. An empty addQueryInstruction leaves the choice to the server.
int queryOne(const std::string& base, const std::string& key, const std::string& corpus, const WieldRequest& req,
             std::optional<bool> addQueryInstruction, Io io) {
  const std::string& mode = req.mode;
  if (mode != "vectors" && mode != "answer") {
    io.err << "error: " + std::string(tamlo::corpus::kBadModeText) + "\n";
    return kExitFailure;
  }
  auto outcome = net::appliancePost(base, tamlo::corpus::corpusPath(corpus, "/query"), key,
                                    tamlo::corpus::queryBody(req.query, mode, req.topK, addQueryInstruction));
  return emitWield(outcome, req.quiet, mode + " query → " + corpus, io);
}

}  // namespace

int runWield(const std::vector<std::string>& args, Io io) {
  // Help is caught here only as the first word; "answers docs --help" reaches the flag parser,
  // which prints the same text through setUsage.
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << answersHelp() + "\n";
    return kExitSuccess;
  }
  if (args.empty() || args.front().starts_with("-")) return missingCorpus(io);
  const std::string& corpus = args.front();

  WieldRequest req;
  cli::FlagSet fs("answers", io);
  defineFlags(fs, req);
  fs.setUsage([&io] { io.out << answersHelp() + "\n"; });
  // parse returns a status only when it stops (a help request or a usage error); otherwise the
  // request is complete and the run goes on.
  if (auto status = fs.parse(std::vector<std::string>(args.begin() + 1, args.end()))) return *status;
  // Checked before the config is loaded, so a bad --jobs fails without reading any file.
  if (auto jobs = folder::checkJobs(req.bulk.jobs); !jobs) {
    io.err << "error: " + jobs.error() + "\n";
    return exitStatusFor(jobs.failure());
  }

  std::optional<bool> addQueryInstruction;
  // A flag left out sends nothing, rather than the default true, so the server's own default
  // applies.
  for (const std::string& name : fs.setFlags()) {
    if (name == "add-query-instruction") addQueryInstruction = req.addQueryInstruction;
  }

  const config::Config cfg = config::loadConfig();
  auto resolved = tamlo::corpus::corpusBase(tamlo::corpus::corpusTarget(req.target, cfg), cfg);
  if (!resolved) {
    io.err << "error: " + resolved.error() + "\n";
    return exitStatusFor(resolved.failure());
  }
  const std::string& base = *resolved;
  const std::string key = config::applianceKey(cfg);
  // No request of any kind, bulk ingest included, is made without a key.
  if (key.empty()) {
    io.err << "error: " + std::string(config::kNoApiKeyText) + "\n";
    return kExitFailure;
  }

  // --ingest-dir wins over every other action: "answers docs --ingest-dir ./d --query x" runs the
  // bulk ingest and the query is not run.
  if (!req.bulk.ingestDir.empty()) {
    // These values are known only after the target and key are resolved, so the bulk request is
    // completed here rather than by its flags.
    req.bulk.baseUrl = base;
    req.bulk.apiKey = key;
    req.bulk.corpus = corpus;
    req.bulk.quiet = req.quiet;
    return runBulkIngest(req.bulk, io);
  }
  if (!req.ingest.empty() || !req.ingestFile.empty()) return ingestOne(base, key, corpus, req, io);
  if (!req.query.empty()) return queryOne(base, key, corpus, req, addQueryInstruction, io);
  // Reached when no action flag was given, for example only --mode or --top-k.
  io.err << "error: provide --query (with --mode), --ingest, or --ingest-file\n";
  return kExitFailure;
}

}  // namespace tamlo::answers
