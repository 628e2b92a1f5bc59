// The release check: one unauthenticated GET of the published VERSION file, compared with the running
// version. Nothing is downloaded or installed; the upgrade command is printed for someone to run.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo::update {

// The published version, trimmed; an error for a transport failure, a status other than 200, or a body
// (of which at most 256 bytes are read) that is not a version of at most 64 bytes.
Result<std::string> fetchLatestVersion(std::string_view url);

// Prints how `version` (the running one) stands against `latest` on `out`: up to date, an update with
// the upgrade command for `os`, a development build, a newer build, or one that cannot be ordered.
void reportComparison(std::ostream& out, std::string_view version, std::string_view latest, std::string_view os);

// Prints the outcome on `out`, or the failure and the upgrade command on `err`. Returns 0, or 1 when the
// latest version could not be read.
int checkForUpdate(std::ostream& out, std::ostream& err, std::string_view url, std::string_view version,
                   std::string_view os);

}  // namespace tamlo::update
