#include "auth/auth_command.h"

namespace tamlo::auth {

int runAuth(const std::vector<std::string>& /*args*/, Io io) {
  io.err << "error: this command is not available in this build\n";
  return 1;
}

}  // namespace tamlo::auth
