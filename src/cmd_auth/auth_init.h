#pragma once

#include <string>
#include <vector>

#include "cli/flags.h"
#include "core/io.h"

namespace tamlo::auth {

// `tamlo-cli auth init`: obtains a client certificate for the API key, unless a current one is stored.
// Returns the exit status.
int authInit(const std::vector<std::string>& args, Io io);

// The flags of `auth init`, owned by the set they were defined in.
struct AuthInitFlags {
  std::string* apiKey;
  std::string* controlUrl;
  bool* quiet;
};
AuthInitFlags defineAuthInitFlags(cli::FlagSet& flags);

}  // namespace tamlo::auth
