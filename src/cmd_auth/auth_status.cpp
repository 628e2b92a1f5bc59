/*
 * Reports the client certificate for `auth status`. It locates the path (a configured one first,
 * else the file under the home folder), reads and parses the first PEM certificate, and prints
 * either its identity and expiry or a not-configured note. The output is a human report on
 * standard error, or one JSON line on standard output with --quiet. Every failure to locate, read
 * or parse takes the not-configured branch, so after flag parsing the exit status is success
 * whatever the certificate's state.
 */
#include "cmd_auth/auth_status.h"

#include <optional>

#include "cli/flags.h"
#include "cmd_auth/cert_files.h"
#include "cmd_auth/identity.h"
#include "cmd_auth/validity.h"
#include "config/config.h"
#include "core/exit_status.h"
#include "core/path.h"
#include "core/read_file.h"
#include "crypto/certificate.h"
#include "text/json_writer.h"
#include "text/mask.h"
#include "text/style.h"

namespace tamlo::auth {

namespace {

// The configured certificate, else the one `auth init` writes; empty when neither can be located.
std::string certificatePath(const config::Config& cfg) {
  // A configured [auth].cert wins and goes through config::expandHome; the file under the home
  // folder is only the fallback.
  if (!cfg.auth.cert.empty()) return config::expandHome(cfg.auth.cert);
  Result<std::string> home = config::homeDir();
  // A missing home folder yields an empty path, which storedCertificate takes as no certificate.
  if (!home) return {};
  return joinPath({certDir(*home), kCertFile});
}

// Whatever keeps the certificate from being read (no file, no PEM, not a certificate) means the same to
// the user: mTLS is not set up.
std::optional<crypto::CertificateInfo> storedCertificate(const std::string& path) {
  if (path.empty()) return std::nullopt;
  Result<std::string> pem = readWholeFile(path);
  if (!pem) return std::nullopt;
  Result<crypto::CertificateInfo> cert = crypto::parseFirstPemCertificate(*pem);
  if (!cert) return std::nullopt;
  return std::move(*cert);
}

void reportCertificate(Io io, bool quiet, bool apiKeyConfigured, const crypto::CertificateInfo& cert) {
  const Clock::time_point now = Clock::now();
  // One clock reading serves both the day count and the expiry check below, so the printed days
  // and the expired-or-valid branch agree.
  const int64_t days = wholeDaysLeft(cert.notAfter, now);
  if (quiet) {
    json::Writer line;
    // Keys go out in alphabetical order, as in the help's example line; has_cert is always true on
    // this path.
    line.beginObject().key("api_key_configured").boolean(apiKeyConfigured).key("days_remaining").int64(days);
    line.key("has_cert").boolean(true).key("not_after").string(rfc3339(cert.notAfter));
    line.key("serial").string(cert.serialHex).key("subject").string(cert.commonName).endObject();
    io.out << line.str() << "\n";
    return;
  }
  io.err << "\n  " << style::kGreen << "◆ Istrel Tamlo — Certificate Status" << style::kReset << "\n\n";
  io.err << "  identity:  " << displayIdentity(cert.commonName) << "\n";
  io.err << "  serial:    " << displaySerial(cert.serialHex) << "\n";
  if (hasExpired(cert.notAfter, now)) {
    // Here days is printed negated, so a count below zero reads as that many days ago.
    io.err << "  expired:   " << longDate(cert.notAfter) << " (" << -days << " days ago)\n";
    io.err << "  status:    " << style::kRed << "✗ expired" << style::kReset << " — run: " << style::kGreen
           << "tamlo-cli auth init" << style::kReset << "\n\n";
  } else {
    io.err << "  expires:   " << longDate(cert.notAfter) << " (" << days << " days)\n";
    io.err << "  status:    " << style::kGreen << "✓ valid" << style::kReset << "\n\n";
  }
}

void reportNotConfigured(Io io, bool quiet, const std::string& apiKey) {
  if (quiet) {
    json::Writer line;
    // Only two fields are emitted when there is no certificate; api_key_configured depends on the
    // configured key alone.
    line.beginObject().key("api_key_configured").boolean(!apiKey.empty()).key("has_cert").boolean(false);
    line.endObject();
    io.out << line.str() << "\n";
    return;
  }
  io.err << "\n  mTLS:  not configured\n";
  // The key is shown only through maskKey, and only when one is configured.
  if (!apiKey.empty()) io.err << "  auth:  API key (" << maskKey(apiKey, 8) << ")\n";
  io.err << "\n  Set up mTLS (zero-trust) with: " << style::kGreen << "tamlo-cli auth init --api-key YOUR_KEY"
         << style::kReset << "\n\n";
}

}  // namespace

bool* defineAuthStatusFlags(cli::FlagSet& flags) {
  return flags.boolFlag("quiet", false, "Emit JSON status to stdout instead of the human report");
}

int authStatus(const std::vector<std::string>& args, Io io) {
  cli::FlagSet flags("auth status", io);
  const bool* quiet = defineAuthStatusFlags(flags);
  if (std::optional<int> status = flags.parse(args)) return *status;

  const config::Config cfg = config::loadConfig();
  // The API key for both reports comes from the configuration alone; no --api-key flag is read
  // here.
  if (std::optional<crypto::CertificateInfo> cert = storedCertificate(certificatePath(cfg))) {
    reportCertificate(io, *quiet, !cfg.auth.apiKey.empty(), *cert);
  } else {
    reportNotConfigured(io, *quiet, cfg.auth.apiKey);
  }
  return kExitSuccess;
}

}  // namespace tamlo::auth
