#include "cmd_auth/auth_init.h"

#include <optional>

#include "build_settings.h"
#include "cli/flags.h"
#include "cmd_auth/ceremony.h"
#include "cmd_auth/cert_files.h"
#include "cmd_auth/identity.h"
#include "cmd_auth/issue_request.h"
#include "cmd_auth/validity.h"
#include "config/config.h"
#include "core/atomic_file.h"
#include "core/exit_status.h"
#include "core/path.h"
#include "core/read_file.h"
#include "core/report_error.h"
#include "crypto/certificate.h"
#include "crypto/csr.h"
#include "crypto/ed25519_key.h"
#include "text/json_writer.h"
#include "text/style.h"

namespace tamlo::auth {

namespace {

constexpr std::string_view kKeypairStep = "Generating Ed25519 keypair";
constexpr std::string_view kRequestStep = "Requesting certificate from Tamlo CA";
constexpr std::string_view kVerifyStep = "Verifying chain of trust";
constexpr std::string_view kOrganization = "Istrel Client";

// With --quiet a failure is one JSON line on standard output and nothing else; otherwise the step line
// turns into a cross. Returns the exit status.
int authFail(Io io, bool quiet, std::string_view label, std::string_view error) {
  if (quiet) {
    json::Writer line;
    line.beginObject().key("error").string(error).endObject();
    io.out << line.str() << "\n";
  } else {
    ceremonyFail(io.err, label, error);
  }
  return kExitFailure;
}

// A stored certificate with more than a week left is kept as it is, unless the key or the CA stored beside
// it belongs to another issuance (a set an earlier version left half-replaced): such a set cannot be used.
std::optional<crypto::CertificateInfo> currentStoredCertificate(const std::string& dir, Clock::time_point now) {
  Result<std::string> pem = readWholeFile(joinPath({dir, kCertFile}));
  if (!pem) return std::nullopt;
  Result<crypto::CertificateInfo> cert = crypto::parseFirstPemCertificate(*pem);
  if (!cert || !isCurrent(cert->notAfter, now)) return std::nullopt;
  Result<std::string> key = readWholeFile(joinPath({dir, kKeyFile}));
  if (key && !crypto::keyMatchesCertificate(*key, *pem)) return std::nullopt;
  Result<std::string> ca = readWholeFile(joinPath({dir, kCaFile}));
  if (ca && !crypto::issuedBy(*pem, *ca)) return std::nullopt;
  return std::move(*cert);
}

void reportExisting(Io io, bool quiet, const crypto::CertificateInfo& cert, Clock::time_point now) {
  const int64_t days = wholeDaysLeft(cert.notAfter, now);
  if (quiet) {
    json::Writer line;
    line.beginObject().key("days").int64(days).key("expires").string(shortDate(cert.notAfter));
    line.key("status").string("exists").endObject();
    io.out << line.str() << "\n";
    return;
  }
  io.err << "  Certificate valid until " << longDate(cert.notAfter) << " (" << days << " days). No action needed.\n";
}

struct KeyAndRequest {
  std::string keyPem;
  std::string csrPem;
};

Result<KeyAndRequest> makeKeyAndRequest() {
  Result<crypto::Pkey> key = crypto::generateEd25519Key();
  if (!key) return propagate(key.failure());
  Result<std::string> keyPem = crypto::privateKeyPem(key->get());
  if (!keyPem) return propagate(keyPem.failure());
  Result<std::string> csrPem = crypto::makeCsrPem(key->get(), kOrganization);
  if (!csrPem) return propagate(csrPem.failure());
  return KeyAndRequest{std::move(*keyPem), std::move(*csrPem)};
}

}  // namespace

AuthInitFlags defineAuthInitFlags(cli::FlagSet& flags) {
  AuthInitFlags f{};
  f.apiKey = flags.stringFlag("api-key", "", "API key for initial authentication");
  f.controlUrl = flags.stringFlag("control-url", build::kControlUrl, "Control plane URL");
  f.quiet = flags.boolFlag("quiet", false, "Output JSON only, no ceremony");
  return f;
}

int authInit(const std::vector<std::string>& args, Io io) {
  cli::FlagSet flags("auth init", io);
  const AuthInitFlags f = defineAuthInitFlags(flags);
  const std::string* apiKeyFlag = f.apiKey;
  const std::string* controlUrl = f.controlUrl;
  const bool* quiet = f.quiet;  // a plain variable: the step lambda below captures it
  if (std::optional<int> status = flags.parse(args)) return *status;

  // The key is taken exactly as given: it is the caller's credential, not ours to reshape.
  const config::Config cfg = config::loadConfig();
  const std::string apiKey = !apiKeyFlag->empty() ? *apiKeyFlag : cfg.auth.apiKey;
  if (apiKey.empty()) return authFail(io, *quiet, "", "provide --api-key or set TAMLO_API_KEY");

  Result<std::string> home = config::homeDir();
  if (!home) return reportError(io.err, propagate(home.failure(), "get home dir: "));
  const std::string dir = certDir(*home);
  // A folder that cannot be created shows up as the first failed write, with the file system's reason.
  (void)ensureDir(dir, 0700);

  const Clock::time_point now = Clock::now();
  if (std::optional<crypto::CertificateInfo> existing = currentStoredCertificate(dir, now)) {
    // A run killed while it wrote a set leaves it behind, a private key among it; the switch to a new set
    // removes it too, but a current certificate means no switch for a long while.
    removeStaleStaging(dir);
    reportExisting(io, *quiet, *existing, now);
    return kExitSuccess;
  }

  // Without --quiet each step is shown as it runs; with it nothing is shown and nothing waits.
  auto announce = [&](std::string_view label) {
    if (!*quiet) announceStep(io.err, label);
  };
  auto done = [&](std::string_view label) {
    if (!*quiet) markStepDone(io.err, label);
  };
  if (!*quiet) {
    io.err << "\n  " << style::kGreen << "◆ Istrel Tamlo — mTLS Secure Access" << style::kReset << "\n\n";
  }

  announce(kKeypairStep);
  Result<KeyAndRequest> fresh = makeKeyAndRequest();
  if (!fresh) return authFail(io, *quiet, kKeypairStep, fresh.error());
  done(kKeypairStep);

  announce(kRequestStep);
  Result<IssueResponse> issued = requestCertificate(*controlUrl, apiKey, fresh->csrPem);
  if (!issued) return authFail(io, *quiet, kRequestStep, issued.error());
  done(kRequestStep);

  announce(kVerifyStep);
  // The certificate is checked before anything is written, so a bad answer leaves the stored files alone.
  Result<crypto::CertificateInfo> cert = crypto::parseFirstPemCertificate(issued->certPem);
  if (!cert) return authFail(io, *quiet, kVerifyStep, "issued certificate: " + cert.error());
  if (Status s = storeCertFiles(dir, CertFiles{fresh->keyPem, issued->certPem, issued->caPem}); !s) {
    return authFail(io, *quiet, kVerifyStep, s.error());
  }
  done(kVerifyStep);

  const int64_t days = wholeDaysLeft(cert->notAfter, Clock::now());
  if (*quiet) {
    json::Writer line;
    line.beginObject().key("days").int64(days).key("expires").string(shortDate(cert->notAfter));
    line.key("serial").string(issued->serial).key("stored").string(kCertDirShown).endObject();
    io.out << line.str() << "\n";
    return kExitSuccess;
  }
  io.err << framedSummary(SummaryFields{displayIdentity(cert->commonName), displaySerial(issued->serial),
                                        longDate(cert->notAfter) + " (" + std::to_string(days) + " days)"});
  return kExitSuccess;
}

}  // namespace tamlo::auth
