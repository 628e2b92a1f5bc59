/*
 * Holds the manual page of the mcp command, built once and handed out by reference for printing.
 */
#include "cmd_mcp/mcp_help.h"

namespace tamlo::mcp {

const std::string& mcpHelp() {
  // A function-local static is initialised once, on the first call, even when threads race to it,
  // and it lives until the program exits, so the returned reference never dangles. The limit of 8
  // calls at once matches the default worker count in SessionOptions, and the exit codes match how
  // runMcp ends, so a change to either must be reflected here. The JSON example under REGISTERING
  // is escaped for C++; the quotes are backslashed and the braces are literal.
  static const std::string kText =
      "tamlo-cli mcp — serve the client's tools to an AI agent (Model Context Protocol over stdio)\n"
      "\n"
      "SYNOPSIS\n"
      "  tamlo-cli mcp [--target T] [--model M] [--quiet]\n"
      "\n"
      "WHAT IT DOES\n"
      "  Speaks MCP (JSON-RPC 2.0, one message per line) on stdin and stdout until stdin ends: one\n"
      "  process, one configuration load and one gRPC connection for a whole agent session. Tool calls\n"
      "  run in parallel, up to 8 at once; a cancelled call gets no answer. stdout carries protocol\n"
      "  messages only; the start-up line goes to stderr.\n"
      "\n"
      "TOOLS\n"
      "  embed           1 to 64 texts into vectors (model, dim, input_type optional), over HTTP or gRPC\n"
      "  corpus_query    a corpus, a query, mode vectors | answer, top_k\n"
      "  corpus_ingest   a corpus, a text and a name: one document\n"
      "  quality_score   graded rows {query, passage, relevance} given inline, and k\n"
      "  Tools take texts, never file paths. A failed call is a tool result with isError and the line\n"
      "  the command line prints for the same failure.\n"
      "\n"
      "FLAGS\n"
      "  --target T   control | edge | appliance | host:port, as for the other commands; the corpus\n"
      "               tools default to the appliance, as `answers` does\n"
      "  --model M    turbo | pro | ultra: the default tier of embed and quality_score\n"
      "  --quiet      no start-up line on stderr\n"
      "\n"
      "AUTHENTICATION\n"
      "  The API key comes from TAMLO_API_KEY, [auth].api_key or the appliance key file, as for the\n"
      "  other commands; never from a tool's arguments, and it never appears in a result.\n"
      "\n"
      "REGISTERING WITH AN AGENT\n"
      "  {\"mcpServers\": {\"tamlo\": {\"command\": \"tamlo-cli\", \"args\": [\"mcp\", \"--target\", \"edge\"]}}}\n"
      "\n"
      "EXIT CODES\n"
      "  0  stdin ended, and every call that was not cancelled was answered\n"
      "  2  usage error (a bad flag)";
  return kText;
}

}  // namespace tamlo::mcp
