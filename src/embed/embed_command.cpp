#include "embed/embed_command.h"

#include "cli/flags.h"
#include "config/address_class.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "embed/embed_help.h"
#include "embed/embed_texts.h"
#include "embed/folder_embed.h"
#include "embed/grpc_embed.h"
#include "embed/http_embed.h"
#include "folder/jobs.h"
#include "text/quote.h"

namespace tamlo::embed {

namespace {

struct EmbedFlags {
  std::string* text;
  std::string* json;
  std::string* file;
  std::string* dir;
  std::string* model;
  std::string* output;
  std::string* target;
  bool* timing;
  bool* quiet;
  bool* resume;
  int64_t* dim;
  std::string* inputType;
  int64_t* maxTokens;
  std::string* shard;
  int64_t* jobs;
};

EmbedFlags defineFlags(cli::FlagSet& fs) {
  EmbedFlags f{};
  f.text = fs.stringFlag("text", "", "Text to embed");
  f.json = fs.stringFlag("json", "", "Raw JSON payload (same as curl)");
  f.file = fs.stringFlag("file", "", "File to embed");
  f.dir = fs.stringFlag("dir", "", "Directory to embed (JSONL output)");
  f.model = fs.stringFlag("model", "", "Model: turbo, pro, ultra");
  f.output = fs.stringFlag("output", "", "Output file for folder mode");
  f.target = fs.stringFlag("target", "", "Target: control, edge, appliance, or addr:port");
  f.timing = fs.boolFlag("timing", false, "Print timing breakdown");
  f.quiet = fs.boolFlag("quiet", false, "Suppress status line, output JSON only");
  f.resume = fs.boolFlag("resume", false, "Resume interrupted folder embed");
  f.dim = fs.intFlag("dim", 0, "MRL truncation dimension (0 = native)");
  f.inputType = fs.stringFlag("input-type", "", "Input type: query or document");
  f.maxTokens = fs.intFlag("max-tokens", 50000000,
                           "Folder mode: stop after ~N tokens consumed (safety cap; 0 = unlimited)");
  f.shard = fs.stringFlag("shard", "", "Folder mode: embed one slice I/N of the files (e.g. 0/2)");
  f.jobs = fs.intFlag("jobs", 1, "Folder mode: files in flight at once (1-64)");
  return f;
}

}  // namespace

int runEmbed(const std::vector<std::string>& args, Io io) {
  cli::FlagSet fs("embed", io);
  const EmbedFlags flags = defineFlags(fs);
  fs.setUsage([&io] { io.out << embedHelp() << '\n'; });
  if (auto status = fs.parse(args)) return *status;
  auto jobs = folder::checkJobs(*flags.jobs);
  if (!jobs) {
    io.err << "error: " + jobs.error() + "\n";
    return exitStatusFor(jobs.failure());
  }

  const config::Config cfg = config::loadConfig();
  const std::string model = config::effectiveModel(cfg, *flags.model);
  const std::string target = config::effectiveTarget(cfg, *flags.target);

  const std::string address = cfg.resolveTarget(target);
  if (address.empty()) {
    io.err << "error: unknown target " + quote(target) + "\n";
    return kExitFailure;
  }

  if (config::isHttpAddress(address)) {
    if (!flags.dir->empty()) {
      io.err << "error: --dir folder embed needs a gRPC target, but " + quote(address) +
                    " is an HTTP endpoint.\n"
                    "  Use a gRPC target:  tamlo-cli embed --dir <path> --target edge   (or an explicit host:port)\n"
                    "  For a single item over HTTP: --text/--file; for corpus loading: tamlo-cli answers "
                    "<corpus> --ingest-file\n";
      return kExitFailure;
    }
    auto texts = buildEmbedTexts(*flags.text, *flags.json, *flags.file);
    if (!texts) {
      io.err << texts.error();
      return exitStatusFor(texts.failure());
    }
    return runApplianceEmbed(address, *texts, model, *flags.dim, *flags.quiet, cfg, *flags.inputType, io);
  }

  if (!flags.dir->empty()) {
    FolderEmbedRequest folder;
    folder.address = address;
    folder.dir = *flags.dir;
    folder.model = model;
    folder.output = *flags.output;
    folder.quiet = *flags.quiet;
    folder.resume = *flags.resume;
    folder.dim = static_cast<int32_t>(static_cast<uint32_t>(*flags.dim));  // the low 32 bits, as on the wire
    folder.inputType = *flags.inputType;
    folder.maxTokens = *flags.maxTokens;
    folder.shard = *flags.shard;
    folder.jobs = *jobs;
    return runFolderEmbed(folder, cfg, io);
  }
  auto texts = buildEmbedTexts(*flags.text, *flags.json, *flags.file);
  if (!texts) {
    io.err << texts.error();
    return exitStatusFor(texts.failure());
  }
  return runGrpcEmbed(address, *texts, model, *flags.dim, *flags.inputType, *flags.timing, *flags.quiet, cfg, io);
}

}  // namespace tamlo::embed
