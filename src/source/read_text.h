// A local file as one document's text.
#pragma once

#include <string>

#include "core/result.h"

namespace tamlo::source {

// The whole file, bytes as they are; PDF files are refused before the file is opened.
Result<std::string> readFileText(const std::string& path);

}  // namespace tamlo::source
