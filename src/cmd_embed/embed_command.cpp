/*
 * Runs `embed`. It parses flags into an EmbedRequest, fills in the model and target from the
 * configuration, resolves the target to an address, and picks one of three paths by that address.
 * An HTTP address gets single-item embedding through runApplianceEmbed and refuses --dir. A gRPC
 * address with --dir goes to runFolderEmbed with the shard, job count, TLS choice and credentials.
 * Any other gRPC request goes to runGrpcEmbed.
 */
#include "cmd_embed/embed_command.h"

#include "cli/flags.h"
#include "cmd_embed/embed_help.h"
#include "cmd_embed/embed_request.h"
#include "cmd_embed/embed_texts.h"
#include "cmd_embed/folder_embed.h"
#include "cmd_embed/grpc_embed.h"
#include "cmd_embed/http_embed.h"
#include "config/address_class.h"
#include "config/config.h"
#include "config/dial_credentials.h"
#include "core/exit_status.h"
#include "core/report_error.h"
#include "resumable/jobs.h"
#include "resumable/shard.h"
#include "text/quote.h"

namespace tamlo::embed {

int runEmbed(const std::vector<std::string>& args, Io io) {
  EmbedRequest req;
  cli::FlagSet fs("embed", io);
  defineEmbedFlags(fs, req);
  // Help requested through the flag parser prints the full embed help to stdout.
  fs.setUsage([&io] { io.out << embedHelp() << '\n'; });
  if (auto status = fs.parse(args)) return *status;
  // --jobs is checked before the configuration is read, so a bad value fails on every path, even
  // those that never use it.
  const Result<int> jobs = resumable::parseJobs(req.jobs);
  if (!jobs) return reportError(io.err, jobs.failure());

  const config::Config cfg = config::loadConfig();
  req.model = config::effectiveModel(cfg, req.model);
  const std::string target = config::effectiveTarget(cfg, req.target);

  req.address = cfg.resolveTarget(target);
  const std::string& address = req.address;
  // An empty address means the target name resolved to nothing.
  if (address.empty()) return reportError(io.err, makeError(config::unknownTargetText(target)));

  if (config::isHttpAddress(address)) {
    if (!req.dir.empty()) {
      io.err << "error: --dir folder embed needs a gRPC target, but " + quote(address) +
                    " is an HTTP endpoint.\n"
                    "  Use a gRPC target:  tamlo-cli embed --dir <path> --target edge   (or an explicit host:port)\n"
                    "  For a single item over HTTP: --text/--file; for corpus loading: tamlo-cli answers "
                    "<corpus> --ingest-file\n";
      return kExitFailure;
    }
    // The texts from --text, --json or --file are built only after the --dir check has passed.
    auto texts = buildEmbedTexts(req.text, req.json, req.file);
    if (!texts) return reportTextsError(io.err, texts.failure());
    return runApplianceEmbed(req, *texts, cfg, io);
  }

  if (!req.dir.empty()) {
    // --shard is parsed only for folder embedding, so a bad value goes unnoticed on the other
    // paths.
    auto shard = resumable::parseShard(req.shard);
    if (!shard) return reportError(io.err, shard.failure());
    return runFolderEmbed(FolderEmbedPlan{.request = req,
                                          .shard = *shard,
                                          .jobs = *jobs,
                                          .useTLS = config::targetUsesTLS(address),
                                          .credentials = config::dialCredentials(cfg),
                                          .apiKey = cfg.auth.apiKey},
                          io);
  }
  auto texts = buildEmbedTexts(req.text, req.json, req.file);
  if (!texts) return reportTextsError(io.err, texts.failure());
  return runGrpcEmbed(req, *texts, cfg, io);
}

}  // namespace tamlo::embed
