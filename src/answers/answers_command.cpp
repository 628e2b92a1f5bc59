#include "answers/answers_command.h"

#include <cstdint>
#include <optional>

#include "answers/answers_help.h"
#include "answers/bulk_ingest.h"
#include "answers/corpus_path.h"
#include "answers/emit_wield.h"
#include "cli/flags.h"
#include "cli/help_word.h"
#include "config/address_class.h"
#include "config/appliance_key.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "source/read_text.h"
#include "net/appliance_call.h"
#include "text/json_writer.h"
#include "text/quote.h"

namespace tamlo::answers {

namespace {

struct WieldFlags {
  std::string* query;
  std::string* mode;
  int64_t* topK;
  bool* addQueryInstruction;
  std::string* ingest;
  std::string* ingestFile;
  std::string* ingestDir;
  bool* resume;
  int64_t* maxDocs;
  int64_t* maxDocBytes;
  bool* async;
  std::string* shard;
  int64_t* asyncPollSeconds;
  int64_t* asyncTimeoutMinutes;
  std::string* s3Endpoint;
  std::string* name;
  std::string* target;
  bool* quiet;
};

WieldFlags defineFlags(cli::FlagSet& fs) {
  WieldFlags f{};
  f.query = fs.stringFlag("query", "", "Query text (retrieval or grounded answer)");
  f.mode = fs.stringFlag("mode", "vectors", "Query mode: vectors | answer");
  f.topK = fs.intFlag("top-k", 5, "Number of hits to retrieve");
  f.addQueryInstruction = fs.boolFlag("add-query-instruction", true,
                                      "Prepend the retrieval instruction to the embedded query (server default: on)");
  f.ingest = fs.stringFlag("ingest", "", "Ingest this text as a document");
  f.ingestFile = fs.stringFlag("ingest-file", "", "Ingest this file as a document");
  f.ingestDir = fs.stringFlag("ingest-dir", "", "Bulk-ingest a local directory or s3://bucket/prefix");
  f.resume = fs.boolFlag("resume", false, "--ingest-dir: skip files/objects already ingested");
  f.maxDocs = fs.intFlag("max-docs", 0, "--ingest-dir: stop after N documents (0 = unlimited)");
  f.maxDocBytes = fs.intFlag("max-doc-bytes", 0,
                             "--ingest-dir: skip (and list) documents larger than N bytes; they are not marked done "
                             "(0 = server cap only)");
  f.async = fs.boolFlag("async", false,
                        "--ingest-dir: submit each document as an async job and wait for it (documents up to 30 MB; "
                        "needed for anything over ~500 KB)");
  f.shard = fs.stringFlag("shard", "",
                          "--ingest-dir: work on one slice I/N of the corpus (e.g. 0/2); each shard needs its own "
                          "working directory");
  f.asyncPollSeconds = fs.intFlag("async-poll-seconds", 15, "--async: seconds between job status checks");
  f.asyncTimeoutMinutes = fs.intFlag("async-timeout-minutes", 600, "--async: give up on one document after N minutes");
  f.s3Endpoint = fs.stringFlag("s3-endpoint", "",
                               "--ingest-dir s3://...: S3-compatible endpoint (default: $AWS_ENDPOINT_URL)");
  f.name = fs.stringFlag("name", "", "Document name (ingest)");
  f.target = fs.stringFlag("target", "", "Target (default: appliance)");
  f.quiet = fs.boolFlag("quiet", false, "Suppress status line, output JSON only");
  return f;
}

// The configured default target when it is an HTTP one; otherwise the appliance, which serves corpora.
std::string chooseTarget(const std::string& flagTarget, const config::Config& cfg) {
  if (!flagTarget.empty()) return flagTarget;
  if (config::isHttpAddress(cfg.resolveTarget(cfg.defaults.target))) return cfg.defaults.target;
  return "appliance";
}

std::string queryBody(const std::string& query, const std::string& mode, int64_t topK,
                      std::optional<bool> addQueryInstruction) {
  json::Writer w;
  w.beginObject();
  // Sent only when typed: without it the service applies its own default.
  if (addQueryInstruction) w.key("add_query_instruction").boolean(*addQueryInstruction);
  w.key("mode").string(mode);
  w.key("query").string(query);
  w.key("top_k").int64(topK);
  w.endObject();
  return w.take();
}

std::string ingestBody(const std::string& text, const std::string& name) {
  json::Writer w;
  w.beginObject();
  w.key("name").string(name);
  w.key("text").string(text);
  w.endObject();
  return w.take();
}

int missingCorpus(Io io) {
  io.err << "error: missing <corpus>\n\n"
            "usage: tamlo-cli answers <corpus> (--query STR [--mode vectors|answer] | --ingest STR | "
            "--ingest-file PATH)\n"
            "\n  Full help: tamlo-cli answers --help\n";
  return kExitFailure;
}

int ingestOne(const std::string& base, const std::string& key, const std::string& corpus, const WieldFlags& flags,
              Io io) {
  std::string text = *flags.ingest;
  std::string name = *flags.name;
  if (!flags.ingestFile->empty()) {
    auto content = source::readFileText(*flags.ingestFile);
    if (!content) {
      io.err << "error: read file: " + content.error() + "\n";
      return exitStatusFor(content.failure());
    }
    text = std::move(content).value();
    if (name.empty()) name = *flags.ingestFile;
  }
  auto outcome = net::appliancePost(base, corpusPath(corpus, "/documents"), key, ingestBody(text, name));
  return emitWield(outcome, *flags.quiet, "ingested → " + corpus, io);
}

int queryOne(const std::string& base, const std::string& key, const std::string& corpus, const WieldFlags& flags,
             std::optional<bool> addQueryInstruction, Io io) {
  const std::string& mode = *flags.mode;
  if (mode != "vectors" && mode != "answer") {
    io.err << "error: --mode must be 'vectors' or 'answer'\n";
    return kExitFailure;
  }
  auto outcome = net::appliancePost(base, corpusPath(corpus, "/query"), key,
                                    queryBody(*flags.query, mode, *flags.topK, addQueryInstruction));
  return emitWield(outcome, *flags.quiet, mode + " query → " + corpus, io);
}

}  // namespace

int runWield(const std::vector<std::string>& args, Io io) {
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << answersHelp() + "\n";
    return kExitSuccess;
  }
  if (args.empty() || args.front().starts_with("-")) return missingCorpus(io);
  const std::string& corpus = args.front();

  cli::FlagSet fs("answers", io);
  const WieldFlags flags = defineFlags(fs);
  fs.setUsage([&io] { io.out << answersHelp() + "\n"; });
  if (auto status = fs.parse(std::vector<std::string>(args.begin() + 1, args.end()))) return *status;

  std::optional<bool> addQueryInstruction;
  for (const std::string& name : fs.setFlags()) {
    if (name == "add-query-instruction") addQueryInstruction = *flags.addQueryInstruction;
  }

  const config::Config cfg = config::loadConfig();
  const std::string target = chooseTarget(*flags.target, cfg);
  const std::string base = cfg.resolveTarget(target);
  if (base.empty()) {
    io.err << "error: unknown target " + quote(target) + "\n";
    return kExitFailure;
  }
  if (!config::isHttpAddress(base)) {
    io.err << "error: answers needs an HTTP appliance target, got " + quote(target) + " (" + base +
                  "). Set one with `tamlo-cli config appliance --url ...`\n";
    return kExitFailure;
  }
  const std::string key = config::applianceKey(cfg);
  if (key.empty()) {
    io.err << "error: no API key — set TAMLO_API_KEY, [auth].api_key, or APPLIANCE_KEY_FILE\n";
    return kExitFailure;
  }

  if (!flags.ingestDir->empty()) {
    return runBulkIngest(BulkIngestRequest{
                             .baseUrl = base,
                             .apiKey = key,
                             .corpus = corpus,
                             .ingestDir = *flags.ingestDir,
                             .s3Endpoint = *flags.s3Endpoint,
                             .shard = *flags.shard,
                             .resume = *flags.resume,
                             .maxDocs = *flags.maxDocs,
                             .maxDocBytes = *flags.maxDocBytes,
                             .quiet = *flags.quiet,
                             .async = *flags.async,
                             .asyncPollSeconds = *flags.asyncPollSeconds,
                             .asyncTimeoutMinutes = *flags.asyncTimeoutMinutes,
                         },
                         io);
  }
  if (!flags.ingest->empty() || !flags.ingestFile->empty()) return ingestOne(base, key, corpus, flags, io);
  if (!flags.query->empty()) return queryOne(base, key, corpus, flags, addQueryInstruction, io);
  io.err << "error: provide --query (with --mode), --ingest, or --ingest-file\n";
  return kExitFailure;
}

}  // namespace tamlo::answers
