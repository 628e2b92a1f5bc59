// The INI dialect of the shared AWS credentials and config files, as the SDKs read it.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tamlo::s3 {

using IniSection = std::map<std::string, std::string>;
// Sections by their name as written between the brackets, white space around it removed.
using IniFile = std::map<std::string, IniSection>;

// Lines are "[section]", "key = value", comments starting with "#" or ";", or blank. Keys are compared
// without regard to case, so they are stored lower-cased; values keep their case, trimmed. A line indented
// deeper than the key line above it continues that key (the nested "s3 =" blocks of the config file); such
// nested settings are not credentials and are left out. A repeated section adds to the earlier one, and a
// repeated key's last value wins. Lines before the first section and lines without "=" are ignored.
IniFile parseIni(std::string_view text);

}  // namespace tamlo::s3
