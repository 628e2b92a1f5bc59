#include "core/report_error.h"

#include <string>

#include "core/exit_status.h"

namespace tamlo {

int reportError(std::ostream& err, const Error& error) {
  std::string line = "error: ";
  line += error.message;
  line += '\n';
  err << line;
  return exitStatusFor(error);
}

}  // namespace tamlo
