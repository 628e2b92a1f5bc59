// The configuration file's TOML, both ways. Every write encodes the whole record again in one fixed
// layout, so files written by any version of the program look alike and diff cleanly. Reading maps TOML
// onto the record the way a struct decoder does: a key matches its field exactly, else without regard to
// ASCII case; keys the record does not know are ignored; a value of the wrong type is an error.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "core/result.h"

namespace tamlo::config {

// Decodes TOML text into `into` (fields the text sets replace those already there). On an error `into`
// is left exactly as it was.
Status decodeConfigToml(std::string_view text, Config& into);

// The configuration file's fixed layout.
std::string encodeConfigToml(const Config& c);

}  // namespace tamlo::config
