#include "resumable/shard.h"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>

#include "resumable/scheduler_shard.h"
#include "text/quote.h"

namespace tamlo::resumable {

namespace {

// A signed base-10 integer with an optional "+" or "-" and nothing else: no spaces, prefixes or "_".
std::optional<int64_t> parseDecimal(std::string_view s) {
  std::string_view digits = s;
  const bool plus = !digits.empty() && digits.front() == '+';
  if (!digits.empty() && (plus || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::string_view number = plus ? digits : s;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

}  // namespace

Result<Shard> parseShard(std::string_view text) {
  if (text.empty()) return Shard{};
  if (text == "auto") return schedulerShard([](const char* name) { return std::getenv(name); });
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return usageError("--shard wants I/N, e.g. 0/2, got " + quote(text));
  const auto index = parseDecimal(text.substr(0, slash));
  const auto count = parseDecimal(text.substr(slash + 1));
  if (!index || !count || *count <= 0 || *index < 0 || *index >= *count) {
    return usageError("--shard wants I/N with 0 <= I < N, got " + quote(text));
  }
  return Shard{*index, *count};
}

bool inShard(std::string_view id, const Shard& shard) {
  if (shard.count <= 1) return true;
  const uint32_t crc =
      static_cast<uint32_t>(crc32_z(0L, reinterpret_cast<const Bytef*>(id.data()), static_cast<z_size_t>(id.size())));
  return static_cast<int64_t>(crc % static_cast<uint64_t>(shard.count)) == shard.index;
}

}  // namespace tamlo::resumable
