/*
 * Dispatches `tamlo-cli auth` on its first argument, either to init or to status with the
 * remaining arguments. It prints the full help for a help word or an unknown subcommand, and a
 * short usage line when no argument is given.
 */
#include "cmd_auth/auth_command.h"

#include "build_settings.h"
#include "cli/help_word.h"
#include "cmd_auth/auth_init.h"
#include "cmd_auth/auth_status.h"
#include "core/exit_status.h"

namespace tamlo::auth {

namespace {

// Built at run time because the default control URL comes from build::kControlUrl and is spliced
// between two raw strings; the rest of the text is fixed.
std::string authHelp() {
  const std::string controlUrl = build::kControlUrl;
  return R"(tamlo-cli auth — issue and inspect an mTLS client certificate

SYNOPSIS
  tamlo-cli auth init [--api-key tml_live_XXXXXXXXXXXXXXXX] [--control-url URL] [--quiet]
  tamlo-cli auth status [--quiet]

SUBCOMMANDS
  init
      Exchange an API key for a 90-day Ed25519 client certificate. A key pair is
      generated on this machine (the private key never leaves it), and a signing
      request is posted to <control-url>/api/certs/issue with the key as a bearer
      token. Writes client.crt, client.key (mode 0600) and istrel-ca.crt under
      ~/.tamlo/. A stored certificate with more than 7 days left is kept, and
      nothing is sent.
        --api-key KEY      API key for initial authentication
                           (default: TAMLO_API_KEY, else [auth].api_key)
        --control-url URL  Control plane URL (default: )" +
         controlUrl + R"()
        --quiet            Output JSON only, no ceremony. One line on stdout:
          {"days":89,"expires":"2026-10-14","serial":"5f3a9c21","stored":"~/.tamlo/"}
          {"days":30,"expires":"2026-08-05","status":"exists"}      (kept)
          {"error":"provide --api-key or set TAMLO_API_KEY"}        (exit 1)
  status
      Print the stored certificate's identity, serial and expiry to stderr, or
      note that mTLS is not configured (and whether an API key is). Changes
      nothing. The certificate is [auth].cert (TAMLO_CERT) when set, else
      ~/.tamlo/client.crt.
        --quiet            Emit JSON status to stdout instead of the human report:
          {"api_key_configured":true,"days_remaining":89,"has_cert":true,
           "not_after":"2026-10-14T00:00:00Z","serial":"5f3a9c21e8","subject":"3f2b9c1e-..."}
          {"api_key_configured":false,"has_cert":false}             (no certificate)

EXIT CODES
  0  ok
  1  error: no API key, a status other than 200 from the issuer, a failed write
  2  usage error: an unknown or malformed flag, reported by the flag parser

EXAMPLES
  tamlo-cli auth init --api-key tml_live_XXXXXXXXXXXXXXXX
  tamlo-cli auth init --quiet | jq .expires
  tamlo-cli auth status
  tamlo-cli auth status --quiet | jq .days_remaining)";
}

}  // namespace

int runAuth(const std::vector<std::string>& args, Io io) {
  // No subcommand at all fails with a short usage hint on standard error, not with the full help.
  if (args.empty()) {
    io.err << "usage: tamlo-cli auth <init|status>\n\n  Full help: tamlo-cli auth --help\n";
    return kExitFailure;
  }
  const std::string& word = args.front();
  // Help words are checked before the subcommand names, so `auth --help` prints the help to
  // standard output and succeeds.
  if (cli::isHelpWord(word)) {
    io.out << authHelp() << "\n";
    return kExitSuccess;
  }
  // Only the arguments after the subcommand reach it: `auth init --quiet` hands authInit just
  // {"--quiet"}.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (word == "init") return authInit(rest, io);
  if (word == "status") return authStatus(rest, io);
  // An unknown word fails and prints the full help to standard error, whereas a help word prints
  // it to standard output.
  io.err << "error: unknown auth subcommand: " << word << "\n\n" << authHelp() << "\n";
  return kExitFailure;
}

}  // namespace tamlo::auth
