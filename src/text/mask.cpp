/*
 * Masks a key for display as a byte prefix plus "...".
 */
#include "text/mask.h"

namespace tamlo {

std::string maskKey(std::string_view key, std::size_t visibleBytes) {
  // An equal length also gets "***", so the whole key never shows.
  if (key.size() <= visibleBytes) return "***";
  std::string masked(key.substr(0, visibleBytes));
  masked += "...";
  return masked;
}

}  // namespace tamlo
