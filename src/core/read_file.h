// Whole-file reading with error texts in the conventional "op path: reason" form
// ("open notes.txt: no such file or directory", "read docs: is a directory").
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "core/sys_error.h"

namespace tamlo {

Result<std::string> readWholeFile(const std::string& path);

}  // namespace tamlo
