#include "shell/top_help.h"

#include "build_settings.h"

namespace tamlo::shell {

namespace {

std::string buildTopLevelHelp() {
  const std::string control = build::kControlUrl;
  const std::string edge = build::kEdgeAddress;
  std::string h;
  h += "tamlo-cli — the embedding and retrieval command-line interface of the Tamlo service\n";
  h += "\n";
  h += "SYNOPSIS\n";
  h += "  tamlo-cli <command> [flags]\n";
  h += "\n";
  h += "  tamlo-cli <command> --help prints that command's full help to stdout (exit 0).\n";
  h += "\n";
  h += "COMMANDS\n";
  h += "  embed      Embed text, a file or a directory into vectors (gRPC or HTTP)\n";
  h += "  answers    Query or ingest a corpus on the appliance (HTTP); alias: wield\n";
  h += "  quality    nDCG@k over pasted query/passage/relevance rows; CI gate via --min-ndcg (HTTP)\n";
  h += "  config     Manage ~/.tamlo/config.toml (targets, API key)\n";
  h += "  auth       Issue or inspect an mTLS client certificate\n";
  h += "  version    Print the CLI version to stdout\n";
  h += "  update     Check for a newer release and print the upgrade command\n";
  h += "             (installs nothing, needs no credential)\n";
  h += "  help       Print this help\n";
  h += "\n";
  h += "QUICK START (runnable verbatim once TAMLO_API_KEY is set)\n";
  h += "  export TAMLO_API_KEY=tml_live_xxxxxxxxxxxxxxxx\n";
  h += "  tamlo-cli embed --text \"hello world\" --quiet\n";
  h += "  tamlo-cli embed --text \"hello world\" --model pro --dim 512\n";
  h += "  tamlo-cli embed --dir ./docs --target edge --output embeddings.jsonl\n";
  h += "  tamlo-cli answers my-corpus --query \"what is our refund policy?\" --mode answer\n";
  h += "  tamlo-cli quality score --file eval_rows.tsv --min-ndcg 0.75\n";
  h += "\n";
  h += "QUALITY SCORE\n";
  h += "  tamlo-cli quality score --file rows.tsv [flags]\n";
  h += "    --file PATH      TSV/CSV (or .json/.jsonl) rows: query, passage, relevance (required)\n";
  h += "    --k N            nDCG cutoff per query (default 0 = each query's whole ranking)\n";
  h += "    --model M        turbo | pro | ultra (default turbo or default.model)\n";
  h += "    --min-ndcg X     CI gate: exit 1 if mean nDCG@k < X (default -1 = no gate)\n";
  h += "    --target T       HTTP target (default control)\n";
  h += "    --quiet          no table; print one JSON line only\n";
  h += "  Rows: tab-separated when the first line has a tab, else comma-separated; a first row whose\n";
  h += "  first cell is \"query\" (any case) is a header and is skipped. Grades are integers (0 = irrelevant).\n";
  h += "  Endpoint: POST <base>/v1/quality/ndcg, Authorization: Bearer <key>, at most 200 rows per call.\n";
  h += "  Example: tamlo-cli quality score --file eval_rows.tsv --k 10 --model pro --min-ndcg 0.75\n";
  h += "\n";
  h += "AUTHENTICATION\n";
  h += "  An API key is required on the standard edge path, with or without mTLS: mTLS adds transport\n";
  h += "  identity, it does not replace the key. The one exception is the legacy control endpoint on\n";
  h += "  port 50052, which takes the certificate alone and ignores the key.\n";
  h += "  Key resolution order:\n";
  h += "    1. TAMLO_API_KEY environment variable\n";
  h += "    2. [auth].api_key in ~/.tamlo/config.toml (set with: tamlo-cli config appliance --key ...)\n";
  h += "    3. appliance targets only: the key file named by APPLIANCE_KEY_FILE\n";
  h += "       (default /var/lib/tamlo/api_key), written by the appliance at boot\n";
  h += "  mTLS: tamlo-cli auth init writes client.crt, client.key and istrel-ca.crt under ~/.tamlo/\n";
  h += "  (valid for 90 days).\n";
  h += "\n";
  h += "MODEL TIERS\n";
  h += "  turbo   1024 dims   fastest, lowest cost (default)\n";
  h += "  pro     2560 dims   balanced\n";
  h += "  ultra   4096 dims   highest quality\n";
  h += "  --dim N truncates the vector (MRL truncation); N must not exceed the tier's dimensions.\n";
  h += "\n";
  h += "TARGETS\n";
  h += "  control     " + control + "   HTTP, the public API (default)\n";
  h += "  edge        " + edge + "   gRPC, direct data endpoint; needs an mTLS certificate\n";
  h += "              (tamlo-cli auth init) and an API key\n";
  h += "  appliance   http://localhost:8080   HTTP, the appliance\n";
  h += "  <host:port> any explicit address (gRPC)\n";
  h += "  These are built-in defaults; [targets] in the config file overrides them.\n";
  h += "  answers needs an HTTP target; embed --dir needs a gRPC target (edge or an explicit host:port).\n";
  h += "\n";
  h += "OUTPUT CONTRACT\n";
  h += "  stdout carries JSON only: the result document, safe to pipe into jq.\n";
  h += "  stderr carries status lines, progress bars and error text, never JSON data.\n";
  h += "  --quiet suppresses the status line on stderr; on failure the error is also written to stdout\n";
  h += "  as an object with an \"error\" member.\n";
  h += "\n";
  h += "EXIT CODES\n";
  h += "  0    success\n";
  h += "  1    runtime error (missing or invalid authentication, connection failure, non-2xx status,\n";
  h += "       bad input)\n";
  h += "  2    usage error (unknown or malformed flag, reported by the flag parser)\n";
  h += "  130  interrupted (Ctrl+C) during embed --dir; progress saved, continue with --resume\n";
  h += "\n";
  h += "CONFIG & ENVIRONMENT\n";
  h += "  ~/.tamlo/config.toml   default.target, default.model, [auth], [targets]\n";
  h += "  TAMLO_API_KEY          API key (overrides the config file)\n";
  h += "  TAMLO_TARGET           default target name (overrides the config file)\n";
  h += "  TAMLO_CERT             mTLS client certificate path\n";
  h += "  TAMLO_KEY              mTLS client private key path\n";
  h += "  TAMLO_CA               mTLS CA certificate path\n";
  h += "  APPLIANCE_KEY_FILE     appliance key file (default /var/lib/tamlo/api_key)\n";
  h += "\n";
  h += "SEE ALSO\n";
  h += "  tamlo-cli embed --help\n";
  h += "  tamlo-cli answers --help\n";
  h += "  tamlo-cli quality --help\n";
  h += "  tamlo-cli config --help\n";
  h += "  tamlo-cli auth --help\n";
  h += "  <base>/                   index of the HTTP API\n";
  h += "  <base>/v1/answers/help    endpoint catalogue";
  return h;
}

}  // namespace

const std::string& topLevelHelp() {
  static const std::string kText = buildTopLevelHelp();
  return kText;
}

}  // namespace tamlo::shell
