#include "update/update_command.h"

namespace tamlo::update {

int runUpdate(const std::string& /*version*/, const std::vector<std::string>& /*args*/, Io io) {
  io.err << "error: this command is not available in this build\n";
  return 1;
}

}  // namespace tamlo::update
