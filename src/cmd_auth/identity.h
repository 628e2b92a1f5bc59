// The short forms a person sees of a certificate's owner and serial number; scripts get them whole.
#pragma once

#include <string>
#include <string_view>

namespace tamlo::auth {

// A common name in the form of a UUID (longer than 8 bytes, a hyphen as its ninth) is shown as its first
// group, which is enough to tell certificates apart; any other name is shown whole.
std::string displayIdentity(std::string_view commonName);

// The first 8 bytes of a serial number (all of it when shorter).
std::string displaySerial(std::string_view serial);

}  // namespace tamlo::auth
