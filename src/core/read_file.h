// Whole-file reading with error texts in the conventional "op path: reason" form
// ("open notes.txt: no such file or directory", "read docs: is a directory").
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo {

// The lower-case system error text for an errno value ("no such file or directory").
std::string errnoText(int err);

Result<std::string> readWholeFile(const std::string& path);

}  // namespace tamlo
