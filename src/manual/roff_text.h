// Text made safe for a man page: roff reads a backslash as an escape, a line that starts with a period or
// an apostrophe as a request, and non-ASCII bytes as Latin-1, so each is written in a form it reads back
// as the same character.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::manual {

// One line of running text. Back-quoted spans (`--quiet`) are set in bold, as man pages show literals.
std::string roffLine(std::string_view text);

// The same without the bold spans, for words that macros such as .B and .TH take.
std::string roffWord(std::string_view text);

}  // namespace tamlo::manual
