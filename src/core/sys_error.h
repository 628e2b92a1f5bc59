// System-call failures as error values, in the conventional "op path: reason" form
// ("open notes.txt: no such file or directory").
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace tamlo {

// The lower-case system error text for an errno value ("no such file or directory").
std::string errnoText(int err);

// "op path: reason" for the errno value `err`.
Error sysError(std::string_view op, std::string_view path, int err);

}  // namespace tamlo
