#include "answers/answers_command.h"

namespace tamlo::answers {

int runWield(const std::vector<std::string>& /*args*/, Io io) {
  io.err << "error: this command is not available in this build\n";
  return 1;
}

}  // namespace tamlo::answers
