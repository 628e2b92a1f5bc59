// What commands do with a service's response body before it reaches standard output. Shared by every
// command that passes a body through, so that they print it alike.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace tamlo::service {

// The body to print: when it is an object with a "model" member, that member is replaced by the requested
// tier and the object is written again, compact, with its members in key order; otherwise unchanged.
std::string withRequestedModel(std::string_view body, std::string_view model);

// Writes a service body to standard output with a line feed added when it lacks one.
void writeBody(std::ostream& out, std::string_view body);

}  // namespace tamlo::service
