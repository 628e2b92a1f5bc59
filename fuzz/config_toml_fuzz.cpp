// ~/.tamlo/config.toml is edited by hand as often as by `config set`, and every `config set` decodes the
// file and encodes it again in the fixed layout. Whatever decodes must survive that: decode, encode,
// decode gives the same record, and encoding it again gives the same bytes. A refused file must leave
// the record untouched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/config.h"
#include "config/config_toml.h"
#include "fuzz_input.h"

namespace {

using tamlo::config::Config;
using tamlo::fuzz::check;

bool sameConfig(const Config& a, const Config& b) {
  if (a.defaults.target != b.defaults.target || a.defaults.model != b.defaults.model || a.auth.cert != b.auth.cert ||
      a.auth.key != b.auth.key || a.auth.ca != b.auth.ca || a.auth.apiKey != b.auth.apiKey ||
      a.hasTargetTable != b.hasTargetTable || a.targets.size() != b.targets.size()) {
    return false;
  }
  for (auto x = a.targets.begin(), y = b.targets.begin(); x != a.targets.end(); ++x, ++y) {
    if (x->first != y->first || x->second.address != y->second.address) return false;
  }
  return true;
}

// A record that is not empty, so that a refusal that cleared a field would show.
Config startingRecord() {
  Config c;
  c.defaults.target = "appliance";
  c.auth.apiKey = "tml_live_example";
  c.targets["lab"].address = "http://10.0.0.5:8080";
  c.hasTargetTable = true;
  return c;
}

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tamlo::fuzz::asText(data, size);
  Config decoded = startingRecord();
  if (tamlo::Status s = tamlo::config::decodeConfigToml(text, decoded); !s) {
    check(!s.error().empty(), "a refusal says why");
    check(sameConfig(decoded, startingRecord()), "a refused file leaves the record as it was");
    return 0;
  }

  const std::string encoded = tamlo::config::encodeConfigToml(decoded);
  Config again;
  const tamlo::Status s = tamlo::config::decodeConfigToml(encoded, again);
  check(s.ok(), "the written layout decodes");
  check(sameConfig(decoded, again), "decode, encode, decode gives the same record");
  check(tamlo::config::encodeConfigToml(again) == encoded, "encoding is stable");
  return 0;
}
