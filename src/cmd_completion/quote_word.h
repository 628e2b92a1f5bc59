// Words written into generated shell scripts, quoted so that the shell reads them back unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::completion {

// For sh, bash and zsh: '...', a quote inside written as '\''.
std::string shellQuote(std::string_view word);

// For fish, whose single quotes take \' and \\ as escapes.
std::string fishQuote(std::string_view word);

}  // namespace tamlo::completion
