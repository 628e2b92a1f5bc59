// The standard reason phrase of an HTTP status code, as the IANA status code registry names it
// ("Service Unavailable" for 503), for messages about an answer that carried no text of its own.
#pragma once

#include <string_view>

namespace tamlo::net {

// Empty for a code the registry does not name (unassigned or marked unused, such as 306 and 418).
std::string_view reasonPhrase(long status);

}  // namespace tamlo::net
