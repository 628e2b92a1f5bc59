#include "source/read_text.h"

#include "core/read_file.h"
#include "source/text_rules.h"

namespace tamlo::source {

Result<std::string> readFileText(const std::string& path) {
  if (endsWithPdf(path)) return makeError("PDF support not yet implemented (file: " + path + ")");
  return readWholeFile(path);
}

}  // namespace tamlo::source
