#include "core/sys_error.h"

#include <cctype>
#include <cstring>

namespace tamlo {

std::string errnoText(int err) {
  std::string text = std::strerror(err);
  // The C library capitalises its texts; messages here read them mid-sentence.
  if (!text.empty() && !(text.size() > 1 && std::isupper(static_cast<unsigned char>(text[1])))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

Error sysError(std::string_view op, std::string_view path, int err) {
  std::string text(op);
  text += ' ';
  text += path;
  text += ": ";
  text += errnoText(err);
  return makeError(std::move(text));
}

}  // namespace tamlo
