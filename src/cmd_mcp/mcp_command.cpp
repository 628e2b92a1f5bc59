#include "cmd_mcp/mcp_command.h"

#include <iostream>

#include "build_settings.h"
#include "cli/flags.h"
#include "cli/help_word.h"
#include "cmd_mcp/mcp_flags.h"
#include "cmd_mcp/mcp_help.h"
#include "cmd_mcp/service_tools.h"
#include "cmd_mcp/session.h"
#include "config/config.h"
#include "core/exit_status.h"

namespace tamlo::mcp {

namespace {

// Enough for an agent's parallel calls; each waits on the network, not on a core.
constexpr std::size_t kWorkers = 8;

}  // namespace

int runMcp(const std::vector<std::string>& args, Io io) {
  if (!args.empty() && cli::isHelpWord(args.front())) {
    io.out << mcpHelp() << '\n';
    return kExitSuccess;
  }
  ServiceSettings settings;
  bool quiet = false;
  cli::FlagSet fs("mcp", io);
  defineMcpFlags(fs, settings, quiet);
  // A usage text on stdout would be read by the client as a broken message, so it goes to stderr.
  fs.setUsage([&io] { io.err << mcpHelp() << '\n'; });
  if (auto status = fs.parse(args)) return *status;

  settings.config = config::loadConfig();
  if (!quiet) io.err << "tamlo-cli mcp: serving embed, corpus_query, corpus_ingest, quality_score on stdio\n";
  ServiceTools tools(std::move(settings));
  Session session(tools, io, SessionOptions{std::string(build::kVersion), kWorkers});
  // Reading std::cin flushes the stream it is tied to (std::cout) from this thread, racing the workers'
  // writes, which hold the session's lock: the session alone may touch the output.
  std::cin.tie(nullptr);
  serve(std::cin, session);
  return kExitSuccess;
}

}  // namespace tamlo::mcp
