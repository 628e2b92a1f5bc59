// Double-quoted strings for messages, with the escaping people and scripts expect from %q:
// `"` and `\` escaped, \a \b \f \n \r \t \v, other control characters and invalid UTF-8 bytes as \xNN,
// printable Unicode kept as is, other non-printable characters as \uNNNN or \UNNNNNNNN.
#pragma once

#include <string>
#include <string_view>

namespace tamlo {

std::string quote(std::string_view s);

}  // namespace tamlo
