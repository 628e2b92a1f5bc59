#include "cmd_update/update_check.h"

#include <chrono>

#include "cmd_update/release_order.h"
#include "cmd_update/release_site.h"
#include "core/exit_status.h"
#include "net/http.h"
#include "text/trim.h"

namespace tamlo::update {

namespace {

constexpr std::chrono::seconds kFetchTimeout{10};
constexpr size_t kMaxBodyBytes = 256;
constexpr size_t kMaxVersionBytes = 64;

std::string_view withoutV(std::string_view version) {
  if (version.starts_with('v')) version.remove_prefix(1);
  return version;
}

}  // namespace

Result<std::string> fetchLatestVersion(std::string_view url) {
  net::HttpRequest request;
  request.method = "GET";
  request.url = std::string(url);
  request.timeout = kFetchTimeout;
  request.maxBodyBytes = kMaxBodyBytes;
  request.truncateBody = true;
  Result<net::HttpResponse> response = net::httpDo(request);
  if (!response) return propagate(response.failure());
  if (response->status != 200) {
    return makeError("HTTP " + std::to_string(response->status) + " from " + std::string(url));
  }
  // The length is checked first: a page of HTML is refused without being matched as a whole.
  const std::string_view text = trimSpace(response->body);
  if (text.size() > kMaxVersionBytes || !isAcceptedVersion(text)) {
    return makeError(std::string(url) + " did not return a version");
  }
  return std::string(text);
}

void reportComparison(std::ostream& out, std::string_view version, std::string_view latest, std::string_view os) {
  if (version == "dev") {
    out << "tamlo-cli dev build — latest release is " << latest << "\n";
    return;
  }
  if (withoutV(version) == withoutV(latest)) {
    out << "tamlo-cli " << version << " is up to date\n";
    return;
  }
  const Comparison c = compareReleases(version, latest);
  if (!c.orderable) {
    out << "tamlo-cli " << version << " is not the latest published release (" << latest << ")\n";
    out << "\nTo install the latest release:\n  " << upgradeCommand(os) << "\n";
  } else if (c.order == 0) {
    out << "tamlo-cli " << version << " is up to date\n";
  } else if (c.order > 0) {
    out << "tamlo-cli " << version << " is newer than the latest published release (" << latest << ")\n";
  } else {
    out << "Update available: " << version << " → " << latest << "\n";
    out << "\nUpgrade:\n  " << upgradeCommand(os) << "\n";
  }
}

int checkForUpdate(std::ostream& out, std::ostream& err, std::string_view url, std::string_view version,
                   std::string_view os) {
  Result<std::string> latest = fetchLatestVersion(url);
  if (!latest) {
    err << "update check failed: " << latest.error() << "\n";
    err << "To install the latest release:\n  " << upgradeCommand(os) << "\n";
    return exitStatusFor(latest.failure());
  }
  reportComparison(out, version, *latest, os);
  return kExitSuccess;
}

}  // namespace tamlo::update
