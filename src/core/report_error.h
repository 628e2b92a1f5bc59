// How a command ends on an error: one line on standard error, and the status the error's kind picks.
#pragma once

#include <ostream>

#include "core/result.h"

namespace tamlo {

// Writes "error: TEXT\n" to `err` in one piece and returns exitStatusFor(error).
int reportError(std::ostream& err, const Error& error);

}  // namespace tamlo
