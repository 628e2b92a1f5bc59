#include "cli/flags.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <ostream>
#include <utility>

#include "core/exit_status.h"
#include "text/quote.h"

namespace tamlo::cli {

struct FlagSet::Flag {
  enum class Kind { String, Bool, Int, Int64, Float };

  std::string name;
  std::string usage;
  Kind kind = Kind::String;
  std::string defValue;  // the default as the classic parsers print it
  std::string stringValue;
  bool boolValue = false;
  int64_t intValue = 0;
  double floatValue = 0;
};

namespace {

using Kind = FlagSet::Flag::Kind;

// Value texts are read exactly as scripts written for the classic parsers expect: integers and floats
// follow the usual base-prefix, underscore and special-value rules, and the two failure kinds keep their
// distinct wording in the diagnostic.
enum class NumError { None, Syntax, Range };

constexpr const char* kParseError = "parse error";
constexpr const char* kRangeError = "value out of range";

// Lower-cases ASCII letters; digits are unaffected, which the callers rely on.
char lower(char c) { return static_cast<char>(c | ('x' - 'X')); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Underscores may only separate digits (a base prefix counts as a digit), never lead, trail or double.
bool underscoreOk(std::string_view s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (isDigit(s[i]) || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Unsigned magnitude with the base taken from the prefix ("0b", "0o", "0x", a lone leading "0" for
// octal). Overflow is reported as soon as it happens, before any later syntax fault.
NumError parseUnsigned(std::string_view s, uint64_t& out) {
  if (s.empty()) return NumError::Syntax;
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    unsigned digit = 0;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (isDigit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      digit = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return NumError::Syntax;
    }
    if (digit >= base) return NumError::Syntax;
    if (n >= cutoff) return NumError::Range;
    n *= base;
    const uint64_t next = n + digit;
    if (next < n) return NumError::Range;
    n = next;
  }
  if (underscores && !underscoreOk(whole)) return NumError::Syntax;
  out = n;
  return NumError::None;
}

NumError parseInteger(std::string_view s, int64_t& out) {
  if (s.empty()) return NumError::Syntax;
  bool negative = false;
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  const NumError e = parseUnsigned(s, magnitude);
  if (e != NumError::None) return e;
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && magnitude >= kLimit) return NumError::Range;
  if (negative && magnitude > kLimit) return NumError::Range;
  if (negative) {
    out = magnitude == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  } else {
    out = static_cast<int64_t>(magnitude);
  }
  return NumError::None;
}

// Case-insensitive "inf", "infinity" (either with a sign) and "nan" (without one).
bool parseSpecialFloat(std::string_view s, double& out) {
  auto equalsIgnoreCase = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (lower(a[i]) != b[i]) return false;
    }
    return true;
  };
  if (equalsIgnoreCase(s, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  double sign = 1;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    if (s[0] == '-') sign = -1;
    s.remove_prefix(1);
  }
  if (equalsIgnoreCase(s, "inf") || equalsIgnoreCase(s, "infinity")) {
    out = sign * std::numeric_limits<double>::infinity();
    return true;
  }
  return false;
}

// True when all of `s` is one decimal or hexadecimal floating-point literal: optional sign, digits with
// an optional point, then an exponent ("e" for decimal, mandatory "p" for hexadecimal), "_" between
// digits.
bool isFloatLiteral(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  char expChar = 'e';
  if (i + 2 < s.size() && s[i] == '0' && lower(s[i + 1]) == 'x') {
    hex = true;
    expChar = 'p';
    i += 2;
  }
  bool underscores = false;
  bool sawDot = false;
  bool sawDigits = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (sawDot) break;
      sawDot = true;
    } else if (isDigit(c) || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      sawDigits = true;
    } else {
      break;
    }
  }
  if (!sawDigits) return false;
  if (i < s.size() && lower(s[i]) == expChar) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (i >= s.size() || !isDigit(s[i])) return false;
    for (; i < s.size() && (isDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') underscores = true;
    }
  } else if (hex) {
    return false;
  }
  if (underscores && !underscoreOk(s.substr(0, i))) return false;
  return i == s.size();
}

NumError parseFloat(std::string_view s, double& out) {
  if (parseSpecialFloat(s, out)) return NumError::None;
  if (!isFloatLiteral(s)) return NumError::Syntax;
  // The literal is known to be well formed, so strtod only has to do the correctly rounded conversion.
  std::string digits;
  digits.reserve(s.size());
  for (char c : s) {
    if (c != '_') digits.push_back(c);
  }
  const double value = std::strtod(digits.c_str(), nullptr);
  // Underflow quietly becomes zero or a subnormal; only overflow is an error.
  if (std::isinf(value)) return NumError::Range;
  out = value;
  return NumError::None;
}

std::optional<bool> parseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") return false;
  return std::nullopt;
}

// Shortest text that reads back as `v`, in %g layout: exponent form when the decimal exponent is below
// -4 or at least 6 ("1e+06", "1e-05"), plain otherwise ("0.5", "100000").
std::string formatFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out = std::signbit(v) ? "-" : "";
  if (v == 0) return out + "0";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exp = 0;
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp);
  const int nd = static_cast<int>(digits.size());
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) out += "." + digits.substr(1);
    out += exp < 0 ? "e-" : "e+";
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  const int dp = exp + 1;  // digits before the decimal point
  if (dp <= 0) {
    out += "0." + std::string(static_cast<size_t>(-dp), '0') + digits;
  } else if (dp >= nd) {
    out += digits + std::string(static_cast<size_t>(dp - nd), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(dp)) + "." + digits.substr(static_cast<size_t>(dp));
  }
  return out;
}

// Applies `value`; returns the reason when it does not parse.
std::optional<std::string> setValue(FlagSet::Flag& flag, std::string_view value) {
  switch (flag.kind) {
    case Kind::String:
      flag.stringValue = std::string(value);
      return std::nullopt;
    case Kind::Bool: {
      const auto b = parseBool(value);
      if (!b) return kParseError;
      flag.boolValue = *b;
      return std::nullopt;
    }
    case Kind::Int:
    case Kind::Int64: {
      int64_t v = 0;
      const NumError e = parseInteger(value, v);
      if (e == NumError::Syntax) return kParseError;
      if (e == NumError::Range) return kRangeError;
      flag.intValue = v;
      return std::nullopt;
    }
    case Kind::Float: {
      double v = 0;
      const NumError e = parseFloat(value, v);
      if (e == NumError::Syntax) return kParseError;
      if (e == NumError::Range) return kRangeError;
      flag.floatValue = v;
      return std::nullopt;
    }
  }
  return kParseError;
}

bool isZeroDefault(const FlagSet::Flag& flag) {
  switch (flag.kind) {
    case Kind::String:
      return flag.defValue.empty();
    case Kind::Bool:
      return flag.defValue == "false";
    case Kind::Int:
    case Kind::Int64:
    case Kind::Float:
      return flag.defValue == "0";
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
    case Kind::String:
      return {"string", usage};
    case Kind::Bool:
      return {"", usage};
    case Kind::Int:
    case Kind::Int64:
      return {"int", usage};
    case Kind::Float:
      return {"float", usage};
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

std::string* FlagSet::stringFlag(std::string_view name, std::string_view defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  f.kind = Flag::Kind::String;
  f.stringValue = std::string(defaultValue);
  f.defValue = f.stringValue;
  return &f.stringValue;
}

bool* FlagSet::boolFlag(std::string_view name, bool defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  f.kind = Flag::Kind::Bool;
  f.boolValue = defaultValue;
  f.defValue = defaultValue ? "true" : "false";
  return &f.boolValue;
}

int64_t* FlagSet::intFlag(std::string_view name, int64_t defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  f.kind = Flag::Kind::Int;
  f.intValue = defaultValue;
  f.defValue = std::to_string(defaultValue);
  return &f.intValue;
}

int64_t* FlagSet::int64Flag(std::string_view name, int64_t defaultValue, std::string_view usage) {
  int64_t* value = intFlag(name, defaultValue, usage);
  flags_.find(name)->second->kind = Flag::Kind::Int64;
  return value;
}

double* FlagSet::floatFlag(std::string_view name, double defaultValue, std::string_view usage) {
  Flag& f = add(name, usage);
  f.kind = Flag::Kind::Float;
  f.floatValue = defaultValue;
  f.defValue = formatFloat(defaultValue);
  return &f.floatValue;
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
