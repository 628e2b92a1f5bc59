// Case folding for protocol names (header names, INI keys): ASCII letters only, so UTF-8 text passes
// through unchanged whatever the locale.
#pragma once

#include <string>
#include <string_view>

namespace tamlo {

std::string lowerAscii(std::string_view s);

}  // namespace tamlo
