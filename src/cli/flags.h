// Command-line flags with the semantics scripts already know from the classic single-dash parsers:
// one or two dashes, "--name=value" or "--name value", booleans take a value only after "=", parsing stops
// at the first non-flag argument or after "--", and "-h"/"-help"/"--help" ask for the usage text.
//
// Errors never end the process here: parse() reports what happened and the command returns the exit
// status (0 after a help request, 2 after a diagnostic), so the parser stays testable.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/flag_info.h"
#include "core/io.h"

namespace tamlo::cli {

class FlagSet {
 public:
  // `name` appears in the parser's own usage summary ("Usage of NAME:").
  FlagSet(std::string name, Io io);
  ~FlagSet();
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Each returns a pointer to the flag's value, owned by the set and valid for its lifetime.
  std::string* stringFlag(std::string_view name, std::string_view defaultValue, std::string_view usage);
  bool* boolFlag(std::string_view name, bool defaultValue, std::string_view usage);
  int64_t* intFlag(std::string_view name, int64_t defaultValue, std::string_view usage);
  double* floatFlag(std::string_view name, double defaultValue, std::string_view usage);

  // The same, storing the value in `target`, which must outlive the set: a command's request value is then
  // filled directly by its flags, each flag defined once.
  void stringVar(std::string* target, std::string_view name, std::string_view defaultValue, std::string_view usage);
  void boolVar(bool* target, std::string_view name, bool defaultValue, std::string_view usage);
  void intVar(int64_t* target, std::string_view name, int64_t defaultValue, std::string_view usage);
  void floatVar(double* target, std::string_view name, double defaultValue, std::string_view usage);

  // Facts about a flag already defined, for the manual pages and shell completions; parsing ignores them.
  // `choices` are the values worth offering (the hint becomes Choice); the parser still takes any value.
  void setHint(std::string_view name, ValueHint hint);
  void setChoices(std::string_view name, std::span<const std::string_view> choices);
  // Every flag, sorted by name, as the usage summary shows it.
  std::vector<FlagInfo> describe() const;

  // Replaces the usage routine, which by default prints the summary below on the error stream.
  void setUsage(std::function<void()> usage);
  // "Usage of NAME:" and one entry per flag, sorted by name, in the classic layout:
  //   "  -name type\n    \tusage (default ...)\n".
  void printDefaults(std::ostream& os) const;
  void defaultUsage() const;

  // Parses `args`. Returns nothing when parsing succeeded; otherwise the exit status the command must end
  // with: 0 after a help request (usage printed), 2 after an error (diagnostic and usage printed).
  std::optional<int> parse(const std::vector<std::string>& args);

  // Arguments left after the flags.
  const std::vector<std::string>& args() const { return rest_; }
  // Names of the flags that were set on the command line, in the order first set.
  const std::vector<std::string>& setFlags() const { return setOrder_; }
  bool wasSet(std::string_view name) const;

  struct Flag;

 private:
  Flag& add(std::string_view name, std::string_view usage);
  Flag& defined(std::string_view name);
  int fail(const std::string& message);

  std::string name_;
  Io io_;
  std::map<std::string, std::unique_ptr<Flag>, std::less<>> flags_;
  std::function<void()> usage_;
  std::vector<std::string> rest_;
  std::vector<std::string> setOrder_;
};

// The flags that `define` puts into a set of its own, which lives only for this call: a command's flags
// described without running the command.
std::vector<FlagInfo> describeFlags(const std::function<void(FlagSet&)>& define);

}  // namespace tamlo::cli
