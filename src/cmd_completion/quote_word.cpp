/*
 * Quotes words for generated scripts, either sh style or fish style.
 */
#include "cmd_completion/quote_word.h"

namespace tamlo::completion {

std::string shellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string fishQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

}  // namespace tamlo::completion
