#pragma once

#include <string_view>

namespace tamlo::cli {

// The words that ask a command for its help text before any flag is parsed.
inline bool isHelpWord(std::string_view arg) {
  return arg == "help" || arg == "-h" || arg == "-help" || arg == "--help";
}

}  // namespace tamlo::cli
