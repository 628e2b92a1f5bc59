#include "cli/flags.h"

#include <cstdlib>
#include <ostream>
#include <sstream>
#include <utility>

#include "cli/number_syntax.h"
#include "core/exit_status.h"
#include "text/quote.h"

namespace tamlo::cli {

struct FlagSet::Flag {
  enum class Kind { String, Bool, Int, Float };

  std::string name;
  std::string usage;
  Kind kind = Kind::String;
  std::string defValue;  // the default as the classic parsers print it
  ValueHint hint = ValueHint::Any;
  std::vector<std::string> choices;
  // Where the value lives: the caller's variable, or the set's own storage below.
  std::string* stringValue = nullptr;
  bool* boolValue = nullptr;
  int64_t* intValue = nullptr;
  double* floatValue = nullptr;

  std::string ownString;
  bool ownBool = false;
  int64_t ownInt = 0;
  double ownFloat = 0;
};

namespace {

using Kind = FlagSet::Flag::Kind;

// The two ways a number can fail, in the diagnostic's wording.
constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

const char* numberReason(NumberError e) { return e == NumberError::Range ? kRangeError : kParseError; }

// Applies `value`; returns the reason when it does not parse.
std::optional<std::string> setValue(FlagSet::Flag& flag, std::string_view value) {
  switch (flag.kind) {
    case Kind::String: *flag.stringValue = std::string(value); return std::nullopt;
    case Kind::Bool: {
      const auto b = parseBool(value);
      if (!b) return kParseError;
      *flag.boolValue = *b;
      return std::nullopt;
    }
    case Kind::Int: {
      int64_t v = 0;
      if (const NumberError e = parseInteger(value, v); e != NumberError::None) return numberReason(e);
      *flag.intValue = v;
      return std::nullopt;
    }
    case Kind::Float: {
      double v = 0;
      if (const NumberError e = parseFloat(value, v); e != NumberError::None) return numberReason(e);
      *flag.floatValue = v;
      return std::nullopt;
    }
  }
  return kParseError;
}

bool isZeroDefault(const FlagSet::Flag& flag) {
  switch (flag.kind) {
    case Kind::String: return flag.defValue.empty();
    case Kind::Bool: return flag.defValue == "false";
    case Kind::Int:
    case Kind::Float: return flag.defValue == "0";
  }
  return false;
}

// A back-quoted word in the usage names the flag's value ("a `file` to read" -> "-in file"); the quotes
// are dropped from the text. Without one the value is named after the flag's type.
std::pair<std::string, std::string> unquoteUsage(const FlagSet::Flag& flag) {
  const std::string& usage = flag.usage;
  const size_t open = usage.find('`');
  if (open != std::string::npos) {
    const size_t close = usage.find('`', open + 1);
    if (close != std::string::npos) {
      std::string name = usage.substr(open + 1, close - open - 1);
      std::string text = usage.substr(0, open) + name + usage.substr(close + 1);
      return {std::move(name), std::move(text)};
    }
  }
  switch (flag.kind) {
    case Kind::String: return {"string", usage};
    case Kind::Bool: return {"", usage};
    case Kind::Int: return {"int", usage};
    case Kind::Float: return {"float", usage};
  }
  return {"value", usage};
}

}  // namespace

FlagSet::FlagSet(std::string name, Io io) : name_(std::move(name)), io_(io) {
  usage_ = [this] { defaultUsage(); };
}

FlagSet::~FlagSet() = default;

FlagSet::Flag& FlagSet::add(std::string_view name, std::string_view usage) {
  // Defining a flag twice or with a malformed name is a programming error in the command, not a user
  // error: like the classic parsers, stop loudly rather than carry on with an ambiguous set.
  if (name.empty() || name[0] == '-' || name.find('=') != std::string_view::npos) {
    io_.err << "flag " << quote(name) << " is not a valid flag name\n";
    std::abort();
  }
  if (flags_.find(name) != flags_.end()) {
    io_.err << (name_.empty() ? std::string() : name_ + " ") << "flag redefined: " << name << "\n";
    std::abort();
  }
  auto flag = std::make_unique<Flag>();
  flag->name = std::string(name);
  flag->usage = std::string(usage);
  Flag& ref = *flag;
  flags_.emplace(ref.name, std::move(flag));
  return ref;
}

namespace {

void bindString(FlagSet::Flag& f, std::string* target, std::string_view defaultValue) {
  f.kind = Kind::String;
  f.stringValue = target;
  *target = std::string(defaultValue);
  f.defValue = *target;
}

void bindBool(FlagSet::Flag& f, bool* target, bool defaultValue) {
  f.kind = Kind::Bool;
  f.boolValue = target;
  *target = defaultValue;
  f.defValue = defaultValue ? "true" : "false";
}

void bindInt(FlagSet::Flag& f, int64_t* target, int64_t defaultValue) {
  f.kind = Kind::Int;
  f.intValue = target;
  *target = defaultValue;
  f.defValue = std::to_string(defaultValue);
}

void bindFloat(FlagSet::Flag& f, double* target, double defaultValue) {
  f.kind = Kind::Float;
  f.floatValue = target;
  *target = defaultValue;
  f.defValue = formatFloat(defaultValue);
}

}  // namespace

void FlagSet::stringVar(std::string* target, std::string_view name, std::string_view defaultValue,
                        std::string_view usage) {
  bindString(add(name, usage), target, defaultValue);
}

void FlagSet::boolVar(bool* target, std::string_view name, bool defaultValue, std::string_view usage) {
  bindBool(add(name, usage), target, defaultValue);
}

void FlagSet::intVar(int64_t* target, std::string_view name, int64_t defaultValue, std::string_view usage) {
  bindInt(add(name, usage), target, defaultValue);
}

void FlagSet::floatVar(double* target, std::string_view name, double defaultValue, std::string_view usage) {
  bindFloat(add(name, usage), target, defaultValue);
}

std::string* FlagSet::stringFlag(std::string_view name, std::string_view defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  bindString(f, &f.ownString, defaultValue);
  return &f.ownString;
}

bool* FlagSet::boolFlag(std::string_view name, bool defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  bindBool(f, &f.ownBool, defaultValue);
  return &f.ownBool;
}

int64_t* FlagSet::intFlag(std::string_view name, int64_t defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  bindInt(f, &f.ownInt, defaultValue);
  return &f.ownInt;
}

double* FlagSet::floatFlag(std::string_view name, double defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  bindFloat(f, &f.ownFloat, defaultValue);
  return &f.ownFloat;
}

FlagSet::Flag& FlagSet::defined(std::string_view name) {
  const auto found = flags_.find(name);
  // Describing a flag that was never defined is a programming error, like defining one twice.
  if (found == flags_.end()) {
    io_.err << "flag " << quote(name) << " is not defined\n";
    std::abort();
  }
  return *found->second;
}

void FlagSet::setHint(std::string_view name, ValueHint hint) { defined(name).hint = hint; }

void FlagSet::setChoices(std::string_view name, std::span<const std::string_view> choices) {
  Flag& flag = defined(name);
  flag.hint = ValueHint::Choice;
  flag.choices.assign(choices.begin(), choices.end());
}

std::vector<FlagInfo> FlagSet::describe() const {
  std::vector<FlagInfo> infos;
  for (const auto& [name, flag] : flags_) {
    auto [valueName, usage] = unquoteUsage(*flag);
    infos.push_back(FlagInfo{name, std::move(valueName), flag->defValue, std::move(usage), flag->hint, flag->choices});
  }
  return infos;
}

std::vector<FlagInfo> describeFlags(const std::function<void(FlagSet&)>& define) {
  std::ostringstream sink;
  FlagSet fs("", Io{sink, sink});
  define(fs);
  return fs.describe();
}

void FlagSet::setUsage(std::function<void()> usage) {
  if (usage) {
    usage_ = std::move(usage);
  } else {
    usage_ = [this] { defaultUsage(); };
  }
}

void FlagSet::printDefaults(std::ostream& os) const {
  std::string out = name_.empty() ? "Usage:\n" : "Usage of " + name_ + ":\n";
  for (const auto& [name, flag] : flags_) {
    std::string line = "  -" + name;
    const auto [valueName, usage] = unquoteUsage(*flag);
    if (!valueName.empty()) line += " " + valueName;
    // A one-letter boolean keeps its usage on the same line; anything longer gets its own line, indented
    // so that it lines up under both 4- and 8-column tab stops.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    for (char c : usage) {
      if (c == '\n') {
        line += "\n    \t";
      } else {
        line += c;
      }
    }
    if (!isZeroDefault(*flag)) {
      const bool quoted = flag->kind == Flag::Kind::String;
      line += " (default " + (quoted ? quote(flag->defValue) : flag->defValue) + ")";
    }
    out += line + "\n";
  }
  os << out;
}

void FlagSet::defaultUsage() const { printDefaults(io_.err); }

int FlagSet::fail(const std::string& message) {
  io_.err << message << "\n";
  usage_();
  return kExitUsage;
}

bool FlagSet::wasSet(std::string_view name) const {
  for (const auto& set : setOrder_) {
    if (set == name) return true;
  }
  return false;
}

std::optional<int> FlagSet::parse(const std::vector<std::string>& args) {
  size_t next = 0;
  // Whatever happens, the arguments not consumed stay available to the command.
  struct KeepRest {
    const std::vector<std::string>& args;
    const size_t& next;
    std::vector<std::string>& rest;
    ~KeepRest() { rest.assign(args.begin() + static_cast<std::ptrdiff_t>(next), args.end()); }
  } keepRest{args, next, rest_};

  while (next < args.size()) {
    const std::string& arg = args[next];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the flags and is consumed
        ++next;
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++next;

    bool hasValue = false;
    std::string_view value;
    if (const size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const auto found = flags_.find(name);
    if (found == flags_.end()) {
      if (name == "help" || name == "h") {
        usage_();
        return kExitSuccess;
      }
      return fail("flag provided but not defined: -" + std::string(name));
    }
    Flag& flag = *found->second;

    if (flag.kind == Flag::Kind::Bool) {
      // A boolean never takes the next argument: "-quiet false" leaves "false" as a positional.
      if (!hasValue) value = "true";
      if (setValue(flag, value)) {
        return fail("invalid boolean value " + quote(value) + " for -" + std::string(name) + ": " + kParseError);
      }
    } else {
      if (!hasValue && next < args.size()) {
        hasValue = true;
        value = args[next++];
      }
      if (!hasValue) return fail("flag needs an argument: -" + std::string(name));
      if (const auto reason = setValue(flag, value)) {
        return fail("invalid value " + quote(value) + " for flag -" + std::string(name) + ": " + *reason);
      }
    }
    if (!wasSet(flag.name)) setOrder_.push_back(flag.name);
  }
  return std::nullopt;
}

}  // namespace tamlo::cli
