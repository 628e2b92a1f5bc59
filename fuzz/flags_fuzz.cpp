// Every command parses its own arguments with the flag parser, so any argument vector a caller can pass
// reaches it. The input is the vector with its arguments separated by NUL bytes. Whatever the parser
// accepts must mean the same when its values are spelled back out as "--name=value" arguments.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/flags.h"
#include "cli/number_syntax.h"
#include "fuzz_input.h"

namespace {

using tamlo::fuzz::check;

// One flag of each kind, with defaults that are not the zero value, as the commands define theirs.
struct Values {
  std::string text;
  bool quiet = false;
  int64_t dim = 0;
  double minScore = 0;
};

struct Parsed {
  std::optional<int> status;
  Values values;
  std::vector<std::string> rest;
  std::vector<std::string> setFlags;
  std::string err;
};

Parsed parse(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Parsed p;
  tamlo::cli::FlagSet flags("fuzz", tamlo::Io{out, err});
  flags.stringVar(&p.values.text, "text", "hello", "a `phrase` to embed");
  flags.boolVar(&p.values.quiet, "quiet", true, "no status lines");
  flags.intVar(&p.values.dim, "dim", 1024, "vector size");
  flags.floatVar(&p.values.minScore, "min-score", 0.75, "the gate");
  p.status = flags.parse(args);
  p.rest = flags.args();
  p.setFlags = flags.setFlags();
  p.err = err.str();
  check(out.str().empty(), "the parser writes nothing to standard output");
  return p;
}

bool sameFloat(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// NOLINTNEXTLINE(readability-identifier-naming): the entry point libFuzzer calls by this name
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> args = tamlo::fuzz::splitInput(tamlo::fuzz::asText(data, size), '\0');
  const Parsed first = parse(args);

  if (first.status) {
    check(*first.status == 0 || *first.status == 2, "a stop is a help request or a usage error");
    check(first.err.find("Usage of fuzz:\n") != std::string::npos, "a stop prints the usage");
    return 0;
  }
  check(first.err.empty(), "a successful parse prints nothing");
  check(first.rest.size() <= args.size(), "the rest is part of the input");
  for (size_t i = 0; i < first.rest.size(); ++i) {
    check(first.rest[i] == args[args.size() - first.rest.size() + i], "the rest is the input's tail");
  }

  std::vector<std::string> spelled;
  for (const std::string& name : first.setFlags) {
    std::string value;
    if (name == "text") {
      value = first.values.text;
    } else if (name == "quiet") {
      value = first.values.quiet ? "true" : "false";
    } else if (name == "dim") {
      value = std::to_string(first.values.dim);
    } else if (name == "min-score") {
      value = tamlo::cli::formatFloat(first.values.minScore);
    } else {
      check(false, "only defined flags are set");
    }
    spelled.push_back("--" + name + "=" + value);
  }
  spelled.emplace_back("--");
  spelled.insert(spelled.end(), first.rest.begin(), first.rest.end());

  const Parsed second = parse(spelled);
  check(!second.status, "spelled-out flags parse");
  check(second.values.text == first.values.text && second.values.quiet == first.values.quiet &&
            second.values.dim == first.values.dim && sameFloat(second.values.minScore, first.values.minScore),
        "spelled-out flags give the same values");
  check(second.rest == first.rest, "spelled-out flags leave the same rest");
  check(second.setFlags == first.setFlags, "spelled-out flags are set in the same order");
  return 0;
}
