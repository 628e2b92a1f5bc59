// What a flag is, as the generated manual pages and shell completions describe it. The parser never reads
// these facts back, so they can be added to a definition without changing how a command line is read.
#pragma once

#include <string>
#include <vector>

namespace tamlo::cli {

// What kind of word a flag's value is, so that a shell can offer the right ones.
enum class ValueHint {
  Any,        // free text or a number: nothing to offer
  File,       // a local file name
  Directory,  // a local directory name
  Target,     // a target name: the built-in ones and those of the configuration file
  Choice,     // one of FlagInfo::choices
};

struct FlagInfo {
  std::string name;          // without dashes
  std::string valueName;     // as the usage summary names the value ("string", "int"); empty for a boolean
  std::string defaultValue;  // as the usage summary prints it, unquoted
  std::string usage;         // the usage text, back quotes removed
  ValueHint hint = ValueHint::Any;
  std::vector<std::string> choices;

  bool takesValue() const { return !valueName.empty(); }
};

}  // namespace tamlo::cli
