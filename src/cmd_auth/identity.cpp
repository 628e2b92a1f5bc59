/*
 * Shortens a certificate owner's name and a serial number for display, keeping at most their first
 * eight bytes.
 */
#include "cmd_auth/identity.h"

namespace tamlo::auth {

namespace {
constexpr size_t kShownBytes = 8;
}

std::string displayIdentity(std::string_view commonName) {
  // For "0123abcd-ef", the ninth byte is a hyphen, so "0123abcd" is shown.
  if (commonName.size() > kShownBytes && commonName[kShownBytes] == '-') {
    return std::string(commonName.substr(0, kShownBytes));
  }
  return std::string(commonName);
}

std::string displaySerial(std::string_view serial) { return std::string(serial.substr(0, kShownBytes)); }

}  // namespace tamlo::auth
