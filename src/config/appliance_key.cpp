#include "config/appliance_key.h"

#include <cstdlib>
#include <string_view>

#include "core/env.h"
#include "core/read_file.h"
#include "text/trim.h"

namespace tamlo::config {

namespace {

constexpr std::string_view kDefaultKeyFile = "/var/lib/tamlo/api_key";

}  // namespace

std::string applianceKey(const Config& c) {
  std::string_view configured = trimSpace(c.auth.apiKey);
  if (!configured.empty()) return std::string(configured);
  const char* fromEnv = nonEmptyEnv("APPLIANCE_KEY_FILE");
  const std::string keyFile(fromEnv != nullptr ? std::string_view(fromEnv) : kDefaultKeyFile);
  Result<std::string> content = readWholeFile(keyFile);
  if (!content) return "";
  return std::string(trimSpace(*content));
}

}  // namespace tamlo::config
