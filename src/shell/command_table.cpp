#include "shell/command_table.h"

#include "build_settings.h"
#include "cli/flags.h"
#include "cmd_answers/answers_command.h"
#include "cmd_answers/wield_request.h"
#include "cmd_auth/auth_command.h"
#include "cmd_auth/auth_init.h"
#include "cmd_auth/auth_status.h"
#include "cmd_completion/completion_command.h"
#include "cmd_config/config_command.h"
#include "cmd_embed/embed_command.h"
#include "cmd_embed/embed_request.h"
#include "cmd_mcp/mcp_command.h"
#include "cmd_mcp/mcp_flags.h"
#include "cmd_quality/quality_command.h"
#include "cmd_quality/score_flags.h"
#include "cmd_update/update_command.h"
#include "core/exit_status.h"

namespace tamlo::shell {

namespace {

using Args = std::vector<std::string>;

std::vector<cli::FlagInfo> embedFlags() {
  embed::EmbedRequest request;
  return cli::describeFlags([&request](cli::FlagSet& fs) { embed::defineEmbedFlags(fs, request); });
}

std::vector<cli::FlagInfo> answersFlags() {
  answers::WieldRequest request;
  return cli::describeFlags([&request](cli::FlagSet& fs) { answers::defineWieldFlags(fs, request); });
}

int printVersion(const Args& /*ignored*/, Io io) {
  io.out << "tamlo-cli " << build::kVersion << '\n';
  return kExitSuccess;
}

std::vector<Command> buildTable() {
  std::vector<Command> t;
  auto add = [&t](cli::CommandInfo info, std::function<int(const Args&, Io)> run = nullptr) {
    t.push_back(Command{std::move(info), std::move(run)});
  };
  add({.path = "embed",
       .summary = "Embed text, a file or a directory into vectors (gRPC or HTTP)",
       .synopsis = {"embed (--text TEXT | --json JSON | --file PATH) [--model M] [--dim N] [--target T] [flags]",
                    "embed --dir PATH --target T [--output FILE] [--resume] [--shard I/N] [--jobs N] [flags]"},
       .flags = embedFlags},
      embed::runEmbed);
  add({.path = "answers",
       .aliases = {"wield"},
       .summary = "Query or ingest a corpus on the appliance (HTTP)",
       .synopsis = {"answers CORPUS --query TEXT [--mode vectors|answer] [--top-k N] [flags]",
                    "answers CORPUS (--ingest TEXT | --ingest-file PATH) [--name NAME] [flags]",
                    "answers CORPUS --ingest-dir (DIR | s3://BUCKET/PREFIX) [--resume] [--jobs N] [--shard I/N] "
                    "[flags]"},
       .flags = answersFlags},
      answers::runWield);
  add({.path = "quality",
       .summary = "nDCG@k over graded query/passage/relevance rows; CI gate via --min-ndcg (HTTP)",
       .synopsis = {"quality score --file PATH [flags]"}},
      quality::runQuality);
  add({.path = "quality score",
       .summary = "Score graded query/passage rows by mean nDCG@k and gate on a threshold",
       .synopsis = {"quality score --file PATH [--k N] [--model M] [--min-ndcg X] [--target T] [--quiet]"},
       .flags = [] { return cli::describeFlags([](cli::FlagSet& fs) { quality::defineScoreFlags(fs); }); }});
  add({.path = "config",
       .summary = "Manage ~/.tamlo/config.toml (targets, API key)",
       .synopsis = {"config set KEY VALUE", "config appliance --url URL [--key KEY] [--no-default]", "config show"}},
      configure::runConfig);
  add({.path = "config set",
       .summary = "Set the default target or model in the configuration file",
       .synopsis = {"config set default.target TARGET", "config set default.model MODEL"},
       .words = {"default.target", "default.model"}});
  add({.path = "config appliance",
       .summary = "Point the client at the appliance and store its API key",
       .synopsis = {"config appliance --url URL [--key KEY] [--no-default]"},
       .flags = [] { return cli::describeFlags([](cli::FlagSet& fs) { configure::defineApplianceFlags(fs); }); }});
  add({.path = "config show", .summary = "Print the resolved configuration", .synopsis = {"config show"}});
  add({.path = "auth",
       .summary = "Issue or inspect an mTLS client certificate",
       .synopsis = {"auth init [--api-key KEY] [--control-url URL] [--quiet]", "auth status [--quiet]"}},
      auth::runAuth);
  add({.path = "auth init",
       .summary = "Exchange an API key for a 90-day mTLS client certificate",
       .synopsis = {"auth init [--api-key KEY] [--control-url URL] [--quiet]"},
       .flags = [] { return cli::describeFlags([](cli::FlagSet& fs) { auth::defineAuthInitFlags(fs); }); }});
  add({.path = "auth status",
       .summary = "Show the stored client certificate and when it expires",
       .synopsis = {"auth status [--quiet]"},
       .flags = [] { return cli::describeFlags([](cli::FlagSet& fs) { auth::defineAuthStatusFlags(fs); }); }});
  add({.path = "mcp",
       .summary = "Serve the embedding and corpus tools to an agent over stdio (Model Context Protocol)",
       .synopsis = {"mcp [--target T] [--model M] [--quiet]"},
       .flags =
           [] {
             mcp::ServiceSettings settings;
             bool quiet = false;
             return cli::describeFlags([&](cli::FlagSet& fs) { mcp::defineMcpFlags(fs, settings, quiet); });
           }},
      mcp::runMcp);
  add({.path = "version",
       .aliases = {"--version"},
       .summary = "Print the CLI version to stdout",
       .synopsis = {"version"}},
      printVersion);
  add({.path = "update", .summary = "Check for a newer release and print the upgrade command", .synopsis = {"update"}},
      [](const Args& rest, Io io) { return update::runUpdate(build::kVersion, rest, io); });
  add({.path = "completion",
       .summary = "Print the shell completion script for bash, zsh or fish",
       .synopsis = {"completion bash|zsh|fish"},
       .words = {"bash", "zsh", "fish"}},
      [](const Args& rest, Io io) { return completion::runCompletion(rest, commandInfos(), io); });
  return t;
}

}  // namespace

const std::vector<Command>& commandTable() {
  static const std::vector<Command> kTable = buildTable();
  return kTable;
}

std::vector<cli::CommandInfo> commandInfos() {
  std::vector<cli::CommandInfo> infos;
  for (const Command& c : commandTable()) infos.push_back(c.info);
  return infos;
}

}  // namespace tamlo::shell
