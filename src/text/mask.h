// Masked display of secrets. An API key is never shown whole: only a prefix long enough to tell keys
// apart, or nothing at all when the key is too short for a prefix to be safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamlo {

// The first `visibleBytes` bytes of `key` followed by "...", or "***" when the key is not longer than
// that (showing a prefix of a short key would show most of it).
std::string maskKey(std::string_view key, std::size_t visibleBytes);

}  // namespace tamlo
